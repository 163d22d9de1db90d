// The tool's entry: one conversion per run and the whole console dialogue.
#pragma once

#include <string>

// Runs the tool with the program's arguments; always returns exit status 0.
int run_conversion(int argc, char** argv);

// The output file's path: the source path with ".tga" appended, unchanged
// otherwise ("photo.raw" -> "photo.raw.tga", "photo.tga" -> "photo.tga.tga").
std::string output_path_for(const std::string& source_path);
