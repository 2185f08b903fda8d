# The compiler and linker flags of a Debian build, for every target: what
# dpkg-buildflags gives with every hardening feature on, where it is
# installed (so a machine's own dpkg-buildflags settings count), and the
# same flags where it is not. The build type keeps its own optimisation and
# debug information: -O and -g are left to it.
#
# Bookworm's dpkg-buildflags knows neither the stack clash nor the CET
# protection that later releases turn on; they are added here wherever the
# compiler takes them.
include(CheckCXXCompilerFlag)

set(VELDRA_HARDENING_COMPILE -Wdate-time -Wformat -Werror=format-security -fstack-protector-strong
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
set(VELDRA_HARDENING_LINK LINKER:-z,relro LINKER:-z,now)
find_program(VELDRA_DPKG_BUILDFLAGS dpkg-buildflags)
if(VELDRA_DPKG_BUILDFLAGS)
  set(VELDRA_HARDENING_COMPILE)
  set(VELDRA_HARDENING_LINK)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source directory: its -ffile-prefix-map names the directory it runs in.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${VELDRA_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-(O.*|g.*)$" OR flag MATCHES "^-D_FORTIFY_SOURCE")
        # The build type's, and the fortified calls' below.
      elseif(kind STREQUAL "LDFLAGS")
        list(APPEND VELDRA_HARDENING_LINK ${flag})
      else()
        list(APPEND VELDRA_HARDENING_COMPILE ${flag})
      endif()
    endforeach()
  endforeach()
endif()
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VELDRA_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known} AND NOT flag IN_LIST VELDRA_HARDENING_COMPILE)
    list(APPEND VELDRA_HARDENING_COMPILE ${flag})
  endif()
endforeach()
add_compile_options(${VELDRA_HARDENING_COMPILE})
# The fortified C library calls need the optimiser: not in a Debug build.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(${VELDRA_HARDENING_LINK})
