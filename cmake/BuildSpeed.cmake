# Build time and size: the linker and the debug information. Each is an
# option, and neither changes the warnings or the code the compiler makes.
#
# No precompiled headers: with one, GCC 12 reports warnings from inside the
# standard library's headers (-Warray-bounds in std::string's operator+),
# which -Werror turns into errors.
include(CheckLinkerFlag)

# lld links the test programs several times faster than the BFD linker.
option(BRINDOR_LLD "Link with lld when it is installed" ON)
if(BRINDOR_LLD AND NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=")
  check_linker_flag(CXX "-fuse-ld=lld" BRINDOR_HAVE_LLD)
  if(BRINDOR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Debug information stays beside each object (.dwo, compressed) instead of
# being copied into every static library and every program that links it:
# eighty test programs each held their own copy of the application's.
# gdb finds the .dwo files through the programs.
option(BRINDOR_SPLIT_DWARF "Keep debug information in split, compressed .dwo files" ON)
string(TOUPPER "${CMAKE_BUILD_TYPE}" brindor_build_type)
set(BRINDOR_DEBUG_INFO OFF)
if("${CMAKE_CXX_FLAGS_${brindor_build_type}} ${CMAKE_CXX_FLAGS}" MATCHES "(^| )-g[0-9]?( |$)")
  set(BRINDOR_DEBUG_INFO ON)
endif()
if(BRINDOR_SPLIT_DWARF AND BRINDOR_DEBUG_INFO)
  add_compile_options(-gsplit-dwarf -gz)
  add_link_options(-gz)
endif()
