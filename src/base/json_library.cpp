// The one compiled copy of the Boost.JSON pieces that its basic_parser needs, and only
// those: the library's src.hpp would also compile its stream functions, which link the
// C++ locale machinery (about 0.8 MB that the linker cannot drop).
#include <boost/json/storage_ptr.hpp>

#include <boost/json/detail/impl/default_resource.ipp>
#include <boost/json/detail/impl/stack.ipp>
#include <boost/json/impl/error.ipp>
