/// @file
/// VELQUORRA_NODE_EXPORT marks the declarations that make up the library's interface.
///
/// The library is compiled with hidden visibility, so a shared build exports what carries this
/// mark and nothing else: the functions and classes of the public headers, never the helpers
/// beneath them. In a static build the mark changes nothing.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
/// Exports the function or class it stands before from the shared library.
#define VELQUORRA_NODE_EXPORT __attribute__((visibility("default")))
#else
#define VELQUORRA_NODE_EXPORT
#endif
