# Run by cpack before it builds the package: a package goes out only with
# a maintainer who can be written to.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR
    "The Debian package needs a maintainer, 'Name <address>': configure with "
    "-DVELDRA_MAINTAINER='Name <address>', or with DEBFULLNAME and DEBEMAIL set.")
endif()
