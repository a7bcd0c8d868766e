#pragma once
// Where git keeps the ignore rules that are not in ".gitignore" files: the repository's exclude
// file and the user's global ignore file. Only the little of git's own files that finding them
// needs is read, each through read_whole_file (regular files up to SMALL_FILE_LIMIT); a file that
// cannot be read counts as absent.
#include <filesystem>
#include <optional>

namespace qel::walk {

// The user's global git ignore file: core.excludesFile from the user's git configuration
// ($XDG_CONFIG_HOME/git/config or ~/.config/git/config, then ~/.gitconfig, the later winning),
// else $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore. Nothing without a home folder.
// Whether the file exists is not checked.
[[nodiscard]] std::optional<std::filesystem::path> global_ignore_file();

// The exclude file of the repository whose top folder is `folder` and holds ".git": the git
// folder's info/exclude. When ".git" is a file (`git_is_file`), its "gitdir:" line names the real
// git folder, and a linked worktree's exclude file is that of the common git folder its
// "commondir" names. Nothing when the ".git" file cannot be read or names no git folder.
// Whether the exclude file exists is not checked.
[[nodiscard]] std::optional<std::filesystem::path> exclude_file(const std::filesystem::path& folder,
                                                                bool git_is_file);

}  // namespace qel::walk
