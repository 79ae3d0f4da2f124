#pragma once
// Internal to the JSON library: the one-pass reader behind parse() and the tagged readers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace orv::json::detail {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORV_JSON_HAVE_AVX2 1
#else
#define ORV_JSON_HAVE_AVX2 0
#endif

// Whether the reading loop uses its AVX2 build (the default where the processor has AVX2).
// Returns what is now in use; for tests that compare the two builds.
bool use_wide_scan(bool on);

// A document's text, the arena its values live in, and its root. Made by copy_of, the text and
// the arena's first buffer share one allocation with the storage itself, so that reading a small
// document asks the system for memory once.
struct Storage {
  // Owns the moved text.
  explicit Storage(std::string&& t)
      : owned(std::move(t)),
        text(owned),
        arena_size(first_arena_size(text.size())),
        arena(arena_size) {}
  // A copy of `t` (NUL-terminated) and the arena's first buffer right after the storage.
  static std::unique_ptr<Storage> copy_of(std::string_view t);
  // Frees what copy_of took in one piece, and plain allocations alike.
  static void operator delete(void* p) { ::operator delete(p); }

  // Large enough for the values of most documents of the size: a document that fits takes no
  // further memory, however many chunks the parser takes.
  static std::size_t first_arena_size(std::size_t text_size) {
    const std::size_t n = text_size < 512 ? 1024 : text_size * 2;
    return (n + 15) & ~std::size_t{15};
  }

  std::string owned;
  std::string_view text;  // NUL-terminated, which the scanners rely on to stop
  // The size of the arena's first buffer, which the parser asks for whole.
  std::size_t arena_size;
  std::pmr::monotonic_buffer_resource arena;
  Value root;

 private:
  Storage(std::string_view copied, void* buffer, std::size_t buffer_size)
      : text(copied), arena_size(buffer_size), arena(buffer, buffer_size) {}
};

// The most nesting any caller may ask for; keeps the recursive helpers (nlohmann conversion,
// value writer) far from the end of a thread's stack.
inline constexpr std::uint32_t kMaxRecursionLimit = 4096;

struct DocumentAccess {
  // A document over the storage, without the empty one a default document starts with.
  static Document make(std::unique_ptr<Storage> s) {
    Document d;
    d.s_ = std::move(s);
    return d;
  }
  static std::unique_ptr<Storage>& storage(Document& d) { return d.s_; }
  static Storage& storage(const Document& d) { return *d.s_; }
};

// A stack of trivially copyable entries that keeps its memory between reads. A push is a bounds
// check and a bump, inlined into both builds of the reading loop; what it hands back is only
// meant to be written.
template <class T>
class Stack {
 public:
  [[gnu::always_inline]] T& push() {
    if (size_ == cap_) grow();
    return data_[size_++];
  }
  [[gnu::always_inline]] void push_back(const T& v) { push() = v; }
  [[gnu::always_inline]] T& back() { return data_[size_ - 1]; }
  [[gnu::always_inline]] void pop_back() { --size_; }
  [[gnu::always_inline]] void shrink(std::size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  // Takes the other's memory (emptied) in exchange for this one's.
  void swap_memory(Stack& other) {
    std::swap(data_, other.data_);
    std::swap(cap_, other.cap_);
    size_ = other.size_ = 0;
  }
  T* data() { return data_.get(); }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t cap = cap_ == 0 ? 64 : cap_ * 2;
    auto bigger = std::make_unique_for_overwrite<T[]>(cap);
    if (size_ != 0) std::memcpy(static_cast<void*>(bigger.get()), data_.get(), size_ * sizeof(T));
    data_ = std::move(bigger);
    cap_ = cap;
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

class Parser {
 public:
  // Over a document's storage, with the stacks this thread's last such parser left behind (a
  // one-shot parse then takes no memory for them once a thread has read a document or two).
  Parser(Storage& s, std::uint32_t recursion_limit);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // Over `text`, whose byte at text.size() must be readable and NUL (the text of a std::string),
  // storing into `arena`.
  Parser(std::string_view text, std::pmr::memory_resource& arena, std::uint32_t recursion_limit);

  // Starts again at the beginning of another such text, keeping the buffers grown so far.
  void restart(std::string_view text, std::uint32_t recursion_limit);

  // Reads one value at the current position (whitespace first). `depth` arrays and objects are
  // already open around it. False with error() set on failure.
  bool parse_value(Value& out, std::uint32_t depth);
  // At the byte after an opening quote: reads the string and its closing quote.
  bool parse_string(const char*& out, std::uint32_t& len);

  void skip_ws() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r') ++p_;
  }
  bool at_end() const { return p_ == end_; }
  char peek() const { return *p_; }
  void advance() { ++p_; }
  std::size_t pos() const { return static_cast<std::size_t>(p_ - base_); }

  // serde_json's two error positions: at the current index, or past the peeked byte.
  bool fail_at(ErrorCode code, std::size_t offset);
  bool fail_peek(ErrorCode code) { return fail_at(code, at_end() ? pos() : pos() + 1); }
  bool fail_message(ErrorCode code, std::string message, std::size_t offset);

  Error take_error() { return std::move(error_); }
  std::uint32_t recursion_limit() const { return limit_; }

  // Copies `n` values or members into the document's arena.
  [[gnu::always_inline]] const Value* store(const Value* v, std::size_t n) {
    return static_cast<const Value*>(store_bytes(v, n * sizeof(Value)));
  }
  [[gnu::always_inline]] const Member* store(const Member* m, std::size_t n) {
    return static_cast<const Member*>(store_bytes(m, n * sizeof(Member)));
  }

 private:
  // scan_string: the first byte at or after `p` that ends a run of plain string bytes: '"',
  // '\\', a control (the terminating NUL among them) or a byte of 0x80 and above.
  // finish_string: at p_, the first such byte of the string whose text starts at `start`: the
  // rest of it.
  // Each of these in two builds (parser_loop.inc): the baseline and, where the processor has
  // it, AVX2, which parse_value and parse_string pick between.
#define ORV_JSON_LOOP_FUNCTIONS(isa)                                                 \
  [[gnu::always_inline]] inline const char* scan_string_##isa(const char* p) const;  \
  bool finish_string_##isa(const char* start, const char*& out, std::uint32_t& len); \
  bool parse_string_##isa(const char*& out, std::uint32_t& len);                     \
  bool parse_value_##isa(Value& out, std::uint32_t depth);
  ORV_JSON_LOOP_FUNCTIONS(base)
#if ORV_JSON_HAVE_AVX2
  ORV_JSON_LOOP_FUNCTIONS(avx2)
#endif
#undef ORV_JSON_LOOP_FUNCTIONS
  bool parse_number(Value& v);
  bool parse_literal(const char* rest);
  bool parse_unicode_escape(char32_t& cp);
  bool hex4(unsigned& n);

  // Arena memory, taken from `arena_` in growing chunks so that most requests are a bump.
  [[gnu::always_inline]] void* allocate(std::size_t n, std::size_t align) {
    const std::size_t pad =
        static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(bump_)) & (align - 1);
    if (static_cast<std::size_t>(bump_end_ - bump_) >= n + pad) {
      char* at = bump_ + pad;
      bump_ = at + n;
      return at;
    }
    return allocate_chunk(n, align);
  }
  void* allocate_chunk(std::size_t n, std::size_t align);
  // Values and members are 8-aligned; the copy runs inline for the small containers that most
  // documents are made of.
  [[gnu::always_inline]] void* store_bytes(const void* from, std::size_t bytes) {
    static_assert(sizeof(Value) % 8 == 0 && sizeof(Member) % 8 == 0 && alignof(Member) == 8);
    if (bytes == 0) return nullptr;
    void* to = allocate(bytes, 8);
    if (bytes <= 256) {
      char* d = static_cast<char*>(to);
      const char* s = static_cast<const char*>(from);
      std::size_t i = 0;
      for (; i + 16 <= bytes; i += 16) std::memcpy(d + i, s + i, 16);
      for (; i < bytes; i += 8) std::memcpy(d + i, s + i, 8);
    } else {
      std::memcpy(to, from, bytes);
    }
    return to;
  }
  // Makes the bump region a fresh chunk of at least `at_least` bytes.
  void refill(std::size_t at_least);

  std::string_view text_;
  std::pmr::memory_resource* arena_;
  const char* base_;
  const char* p_;
  const char* end_;
  std::uint32_t limit_;
  Error error_;
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  std::size_t first_chunk_ = 1024;
  std::size_t next_chunk_ = 0;

  struct Frame {
    bool object;
    std::uint32_t begin;
    std::uint32_t start;  // first child in vals_ / mems_
  };
  Stack<Frame> frames_;
  Stack<Value> vals_;
  Stack<Member> mems_;
  bool borrowed_stacks_ = false;

 public:
  // The stacks a thread keeps between one-shot parses.
  struct Stacks {
    Stack<Frame> frames;
    Stack<Value> vals;
    Stack<Member> mems;
  };
};

}  // namespace orv::json::detail
