#pragma once
// Where the report's picture may go: a file of the sysop's choosing, never
// a file of the installation. The report says what is guarded; main hands
// it the sink that writes the file.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/reading/problem.h"

namespace veldra::ctl {

// What the picture is never written to, under whatever name it is given
// (the same device and inode): these files, their links followed, and in
// these directories every entry named as a file of the installation.
struct Guarded {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

// TAVRIKON.LOG (and a rotated one), TAVRIKON.DAT or PCBOARD.DAT, in any case.
bool installationName(std::string_view name);

// Writes the picture whole to `path`, or says why not.
using PictureSink =
    std::function<ErrorOr<void, Problem>(const std::string& path, const Guarded& guarded, std::string_view picture)>;

// Why a picture's file was not written, in the sysop's words.
enum class PictureRefusal { InstallationName, NotRegular, GuardedFile, OtherNames };
Problem pictureRefused(PictureRefusal why, const std::string& path, const std::string& guardedAs = "");
Problem pictureFailed(const std::string& path, int errnum);

}  // namespace veldra::ctl
