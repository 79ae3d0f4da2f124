// The reusable reader: one parser and one arena for many documents.
#include "core/json/reader.hpp"

#include <cstddef>
#include <limits>
#include <memory>
#include <memory_resource>
#include <vector>

#include "core/json/parser.hpp"

namespace orv::json {
namespace {

// A bump allocator whose blocks outlive a reset, so that reading a document like the last one
// asks the system for nothing (and touches no fresh page).
class ReusableArena final : public std::pmr::memory_resource {
 public:
  void reset() {
    block_ = 0;
    used_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlock = 4096;

  void* do_allocate(std::size_t bytes, std::size_t align) override {
    for (;;) {
      if (block_ < blocks_.size()) {
        Block& b = blocks_[block_];
        const std::size_t at = (used_ + align - 1) & ~(align - 1);
        if (at <= b.size && b.size - at >= bytes) {
          used_ = at + bytes;
          return b.data.get() + at;
        }
        if (block_ + 1 < blocks_.size()) {
          ++block_;
          used_ = 0;
          continue;
        }
      }
      // Each new block doubles what the reader holds, so a large document settles in a few.
      std::size_t size = blocks_.empty() ? kFirstBlock : blocks_.back().size * 2;
      if (size < bytes + align) size = bytes + align;
      blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
      block_ = blocks_.size() - 1;
      used_ = 0;
    }
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::vector<Block> blocks_;
  std::size_t block_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

struct Reader::State {
  ReusableArena arena;
  detail::Parser parser{std::string_view(""), arena, 128};
  std::string copy;  // the text of reads that are not given a std::string
  std::string_view text;
  Value root;
};

Reader::Reader() : s_(std::make_unique<State>()) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::expected<const Value*, Error> Reader::read(const std::string& text,
                                                const ParseOptions& options) {
  State& s = *s_;
  s.text = {};
  s.root = Value();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(too_large_error());
  s.arena.reset();
  s.text = text;
  s.parser.restart(text, options.recursion_limit);
  Value root;
  if (!s.parser.parse_value(root, 0)) return std::unexpected(s.parser.take_error());
  if (auto t = check_trailing(text, s.parser.pos()); !t) return std::unexpected(t.error());
  s.root = root;
  return &s.root;
}

std::expected<const Value*, Error> Reader::read(std::string_view text,
                                                const ParseOptions& options) {
  s_->copy.assign(text);
  return read(s_->copy, options);
}

std::string_view Reader::text() const {
  return s_->text;
}

}  // namespace orv::json
