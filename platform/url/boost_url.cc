// Builds Boost.URL, a header-only library here, once for the program. Its
// definitions sit in a file of their own so that url.cc sees declarations
// alone: the static analyzer, following a parse into the library's bodies,
// takes a view that points into its own storage (and is re-pointed on every
// copy) for a stack address that escapes.
#include <boost/url/src.hpp>
