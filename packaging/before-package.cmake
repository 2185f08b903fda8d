# Run by cpack before it builds the package: a package goes out only with
# a maintainer who can be written to, and whole: with VELDRA.COM, the DOS
# side of the bridge, which a build without nasm leaves out.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR
    "The Debian package needs a maintainer, 'Name <address>': configure with "
    "-DVELDRA_MAINTAINER='Name <address>', or with DEBFULLNAME and DEBEMAIL set.")
endif()
if(NOT CPACK_VELDRA_STUB_BUILT)
  message(FATAL_ERROR
    "The Debian package holds VELDRA.COM, which needs nasm: install it "
    "(tools/packages ship) and configure again.")
endif()

# The same package from the same sources: every time in it (the files',
# the archives') is SOURCE_DATE_EPOCH, by default the time of the last
# commit, else that of the changelog's entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_VELDRA_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND date -u -d "${CPACK_VELDRA_CHANGELOG_DATE}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
