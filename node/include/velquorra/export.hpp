/// @file
/// VELQUORRA_NODE_EXPORT marks the declarations that make up the library's interface.
///
/// The library is compiled with hidden visibility, so a shared build exports what carries this
/// mark and nothing else: the functions and classes of the public headers, never the helpers
/// beneath them. In a static build the mark changes nothing.
#pragma once

/// Exports the function or class it stands before from the shared library.
///
/// It goes on free functions and on classes with members defined in the library (there it covers
/// every member, the class's type information included), never on what the headers define inline.
/// GCC takes no standard attribute beside it in a class head, so such an attribute goes on a
/// declaration of its own (as database_connection::Statement's [[nodiscard]] does). Empty for
/// compilers other than GCC and Clang.
#if defined(__GNUC__) || defined(__clang__)
#define VELQUORRA_NODE_EXPORT __attribute__((visibility("default")))
#else
#define VELQUORRA_NODE_EXPORT
#endif
