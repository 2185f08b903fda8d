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
