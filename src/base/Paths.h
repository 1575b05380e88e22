// Where the program keeps its private files: the per-user temporary directory (log
// file, manual, the bitmap editor's file) and the configuration directory (settings
// and fast-open cache files).
#pragma once

#include <filesystem>
#include <string>

namespace qm {

// $QUILLMARCH_TEMP_DIR, else $XDG_RUNTIME_DIR/quillmarch, else
// ${TMPDIR:-/tmp}/quillmarch-<uid>. Created with mode 0700. Empty when it cannot be
// created, is a symbolic link, is not a directory or belongs to another user: then no
// log file is written.
std::filesystem::path TempDir();

// $QUILLMARCH_CONFIG_DIR, else $XDG_CONFIG_HOME/quillmarch, else ~/.config/quillmarch.
// Created when missing; empty when it cannot be.
std::filesystem::path ConfigDir();
// The same path, not created (empty when no variable names one).
std::filesystem::path ConfigDirPath();

// The log file's path in TempDir() ("Quillmarch.log"); empty without a TempDir().
std::filesystem::path LogFilePath();

// Checks (and creates, mode 0700) a private directory; false when it is unsafe.
bool EnsurePrivateDir(const std::filesystem::path &dir);

} // namespace qm
