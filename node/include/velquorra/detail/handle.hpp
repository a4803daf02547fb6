// Owning pointers to the objects of the C libraries underneath (SQLite, OpenSSL, PCRE2,
// libarchive, the resolver): Handle<T> frees its object with the function the library provides
// for T, and nothing else is needed to own one.
//
// A header that holds a Handle<T> names T only by a forward declaration, so the C library's own
// header stays out of it: it declares the specialization of Free<T> for its types, and the one
// source file that includes the C library defines it in one line:
//
//   template <> void Free<EVP_MD_CTX>::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
//
// A public header declares its specializations VELQUORRA_NODE_EXPORT: inline code of the headers
// (the implicit destructor of a class that holds a Handle) calls them from the program's side, so
// a shared library must export them. Their definition needs the mark too, from that declaration
// or on itself when its source file does not include the public header.
//
// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <memory>

#include "velquorra/export.hpp"

namespace velquorra::detail {

template <typename T>
struct Free {
  // Unnamed here: each specialization names its object for what it is (a key, a context).
  void operator()(T*) const noexcept;
};

template <typename T>
using Handle = std::unique_ptr<T, Free<T>>;

}  // namespace velquorra::detail
