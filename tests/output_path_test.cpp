/*
 * Pins output_path_for as plain appending: an existing extension, a directory, spaces, an empty
 * path and a 300-character name come through unchanged before the added ".tga".
 */
#include "run_conversion.h"

#include <gtest/gtest.h>

namespace {

TEST(output_path_for, appends_tga_and_changes_nothing_else) {
    EXPECT_EQ(output_path_for("photo.raw"), "photo.raw.tga");
    EXPECT_EQ(output_path_for("photo.tga"), "photo.tga.tga");
    EXPECT_EQ(output_path_for("dir/photo"), "dir/photo.tga");
    EXPECT_EQ(output_path_for("my photo.RAW"), "my photo.RAW.tga");
    EXPECT_EQ(output_path_for(""), ".tga");
    EXPECT_EQ(output_path_for(std::string(300, 'x')), std::string(300, 'x') + ".tga");
}

} // namespace
