// The file a streamed upload writes beside its target until the upload is complete: its
// name, its creation, its move into the target's place, and the sweep of the files that
// the uploads of a stopped server left behind.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace httprtsp {

// How many unique letters end the name of an upload's file.
constexpr std::size_t upload_unique_letters = 8;

// The unique letters of one attempt to name an upload's file: upload_unique_letters
// characters of [A-Za-z0-9]. An empty source picks them at random.
typedef std::function<std::string()> unique_letters_source;

// The name of an upload's file beside `target` without its unique letters: the target's
// name and a marker, the name cut short (not inside a UTF-8 sequence) where both would
// not fit in a file name.
std::string part_prefix(const std::string& target);

// Creates a file of its own beside `target`, named after it with unique letters, for one
// upload to write until it is complete: concurrent uploads to one target never share a
// file, and a failed one removes only its own. Its owner alone may open it, and it is
// locked while it is written, so that no sweep takes it for the leftover of a stopped
// server. Never waits for a lock. Its descriptor and `name`, or -1 and an empty name.
int create_file_beside(const std::string& target, std::string& name,
                       const unique_letters_source& letters = unique_letters_source());

// Removes the upload files beside `target` that nobody writes any more: those whose
// writer stopped midway holds no lock on them.
void remove_unfinished_uploads(const std::string& target);

// Puts the complete file `fd`, named `name`, in the place of `target`: it gets the
// permission bits of the file it replaces, or those of a new file under the process's
// umask, and reaches the disk before it takes the target's name. False when a step fails;
// the file then still has its own name.
bool replace_target(int fd, const std::string& name, const std::string& target);

// Flushes the folder that holds `path` to the disk (after a rename into it, the new
// name). False when it cannot be opened or flushed.
bool sync_directory_of(const std::string& path);

}  // namespace httprtsp
