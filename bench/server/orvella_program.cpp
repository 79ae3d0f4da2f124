// Only this file knows where the build's program is, so the benchmark's other files compile the
// same in every clone.
const char* orvella_program() {
  return ORVELLA_EXE;
}
