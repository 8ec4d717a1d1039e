#include "httprtsp/upload_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace httprtsp {

namespace {

const std::string part_marker = ".part-";
constexpr int attempts = 100;

std::string random_letters() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string picked;
  for (std::size_t i = 0; i < upload_unique_letters; ++i) picked += letters[pick(random)];
  return picked;
}

// The folder of `path`, as a name that opens it.
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The permission bits that a file created with 0666 gets under the process's umask. The
// umask is read from /proc: umask() could tell it only by setting it, for every thread of
// the process at once, and a file another thread created meanwhile would get the wrong
// mode. False when it cannot be read.
bool new_file_mode(mode_t& mode) {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string status;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    status.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::string key = "\nUmask:";
  const auto at = status.find(key);
  if (at == std::string::npos) return false;
  const char* digits = status.c_str() + at + key.size();
  char* end = nullptr;
  const unsigned long mask = std::strtoul(digits, &end, 8);
  if (end == digits || mask > 0777) return false;
  mode = static_cast<mode_t>(0666 & ~mask);
  return true;
}

}  // namespace

std::string part_prefix(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t room = NAME_MAX - part_marker.size() - upload_unique_letters;
  std::size_t end = target.size();
  if (end - name_at > room) {
    end = name_at + room;
    while (end > name_at && (static_cast<unsigned char>(target[end]) & 0xc0) == 0x80) --end;
  }
  return target.substr(0, end) + part_marker;
}

int create_file_beside(const std::string& target, std::string& name, const unique_letters_source& letters) {
  const std::string prefix = part_prefix(target);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    name = prefix + (letters ? letters() : random_letters());
    // Its owner's alone while it is written: nobody else reads the new content before it
    // is complete, nor holds a descriptor that still reads it once it has the target's
    // name. It gets its final mode when it takes that name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // Another process may have opened the new file and locked it first: a sweep that will
    // remove it, or anyone at all. Waiting for that lock could hold this I/O thread for
    // good, so the name is left to whoever holds it, and another is tried. On a file
    // system that cannot lock at all the file is written unlocked: no sweep can lock it
    // either, so none removes it.
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    // A sweep may have locked it, removed it and let go before the lock here.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
    ::close(fd);
  }
  name.clear();
  return -1;
}

void remove_unfinished_uploads(const std::string& target) {
  const std::string prefix = part_prefix(target);
  const auto slash = prefix.rfind('/');
  const std::string dir = directory_of(prefix);
  const std::string lead = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != lead.size() + upload_unique_letters || name.compare(0, lead.size(), lead) != 0) continue;
    const std::string path = it->path().string();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
      ::unlink(path.c_str());
    ::close(fd);
  }
}

bool replace_target(int fd, const std::string& name, const std::string& target) {
  // A file it replaces keeps its permission bits (one readable by its owner alone stays
  // so), but content from the network never runs with another user's or group's rights:
  // set-user-ID, set-group-ID and sticky are not carried over. A new target gets the mode
  // of any new file. Where neither can be read, the file stays as it was created, for its
  // owner alone: never more open than that.
  struct stat old {};
  mode_t mode = 0;
  bool known = false;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 0777;
    known = true;
  } else if (errno == ENOENT) {
    known = new_file_mode(mode);
  }
  if (known && ::fchmod(fd, mode) != 0) return false;
  // The data is on the disk before the name is: a power cut leaves the old file or the
  // new. Only a whole upload takes the target's name, in one step.
  if (::fsync(fd) != 0) return false;
  return std::rename(name.c_str(), target.c_str()) == 0;
}

bool sync_directory_of(const std::string& path) {
  int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace httprtsp
