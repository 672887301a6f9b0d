// An exception nothing caught ends the process without a word: a windowed program has no
// console for the library's verbose handler to print to, and that handler's demangler would
// take 45 KB of an exe kept within 1 MiB. Beside main, so the linker takes it before the
// library's own.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

} // namespace __gnu_cxx
