// What becomes of an output whose writing failed: the same rules on every
// platform, on top of the steps through a name in file_names.h.
#include "file_names.h"
#include "output_file.h"

#include <cerrno>

namespace {

// The very regular file written, by device and file number.
bool is_written(const file_identity& identity, const file_identity& written) {
    return identity.regular && identity.device == written.device && identity.file == written.file;
}

// Empties the file written, through a descriptor reopened by name and seen to
// be that file. Needed only when it still holds bytes: a failed write has
// emptied it through its own descriptor already, a failed close has not.
name_step empty_through_name(const std::string& path, const file_identity& written, int& error) {
    bool missing = false;
    const int fd = open_to_empty(path, missing);
    if (fd < 0) {
        if (missing) {
            return name_step::not_the_file;
        }
        error = errno;
        return name_step::failed;
    }
    name_step step = name_step::done;
    if (!is_written(identify_file(fd), written)) {
        step = name_step::not_the_file;
    } else if (!empty_output_file(fd)) {
        error = errno;
        step = name_step::failed;
    }
    close_file(fd);
    return step;
}

// A step by name that did not go through: the name has changed since, or the
// step failed with the reason in the error.
discard_outcome unfinished(name_step step) {
    return step == name_step::not_the_file ? discard_outcome::replaced : discard_outcome::failed;
}

} // namespace

discard_outcome discard_output(const std::string& path, const file_identity& written, int& error) {
    error = 0;
    if (!written.regular) {
        return discard_outcome::not_regular;
    }
    // Identified by name first (a symbolic link is followed), and emptied or
    // removed only once seen to be the file written: whatever else names it (a
    // link, a second hard link), none is left holding a truncated image. The
    // lookup needs no access to the file, so that one the umask made
    // read-only is still found.
    file_identity target;
    const name_step looked_up = identify_name(path, true, target, error);
    if (looked_up != name_step::done) {
        return unfinished(looked_up);
    }
    if (!is_written(target, written)) {
        return discard_outcome::replaced;
    }
    if (target.size != 0) {
        const name_step emptied = empty_through_name(path, written, error);
        if (emptied != name_step::done) {
            return unfinished(emptied);
        }
    }
    // The name itself: a symbolic link to the file is kept. A name that
    // cannot be looked up again, for whatever reason, has changed since.
    file_identity named;
    if (identify_name(path, false, named, error) != name_step::done) {
        error = 0;
        return discard_outcome::replaced;
    }
    if (named.symbolic_link) {
        // Still a link to the file written, and not one put in its place
        // since the file was looked up.
        file_identity linked;
        if (identify_name(path, true, linked, error) != name_step::done ||
            !is_written(linked, written)) {
            error = 0;
            return discard_outcome::replaced;
        }
        return discard_outcome::emptied_behind_link;
    }
    if (!is_written(named, written)) { // gone or replaced since it was looked up
        return discard_outcome::replaced;
    }
    // Removing this name would leave the emptied file under its other names
    // alone, as if it had never been touched.
    if (named.links > 1) {
        return discard_outcome::emptied_with_other_names;
    }
    const name_step removal = remove_name(path, written, error);
    return removal == name_step::done ? discard_outcome::removed : unfinished(removal);
}
