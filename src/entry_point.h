// SONGTIME_ENTRY: what every exported function's definition carries besides the header's macros.
#ifndef SONGTIME_SRC_ENTRY_POINT_H
#define SONGTIME_SRC_ENTRY_POINT_H

// 32-bit x86 hosts built by Visual Basic 6 or Delphi keep the stack aligned to
// 4 bytes only, while GCC and Clang assume 16 at every function entry: the
// exported entries realign it before any of the library's code runs.
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define SONGTIME_ENTRY __attribute__((force_align_arg_pointer))
#else
#define SONGTIME_ENTRY
#endif

#endif  // SONGTIME_SRC_ENTRY_POINT_H
