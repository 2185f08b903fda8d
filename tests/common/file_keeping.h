#pragma once
// Who a file belongs to and who may read and write it, as the system tells:
// owner, group, mode and every extended attribute (ACLs among them) with its
// value; and ACLs in the kernel's form, to put on a file as attributes.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>

namespace veldra::testing {

struct Keeping {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const Keeping&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Keeping& k) {
    os << k.uid << ":" << k.gid << " " << std::oct << k.mode << std::dec;
    for (const auto& [name, value] : k.attributes) os << " " << name << "(" << value.size() << " bytes)";
    return os;
  }
};

inline Keeping keepingOf(const std::string& path) {
  Keeping k;
  struct stat st {};
  ::stat(path.c_str(), &st);
  k.uid = st.st_uid;
  k.gid = st.st_gid;
  k.mode = st.st_mode & 07777;
  char names[4096];
  const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t v = ::getxattr(path.c_str(), names + at, value, sizeof value);
    k.attributes[names + at] = std::string(value, static_cast<std::size_t>(v < 0 ? 0 : v));
  }
  return k;
}

// An access ACL in the kernel's form: version 2, then (tag, permissions,
// id) entries in tag order.
inline std::string acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string bytes;
  auto put = [&](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return bytes;
}
inline constexpr std::uint32_t kNoId = 0xFFFFFFFF;
inline constexpr std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;

}  // namespace veldra::testing
