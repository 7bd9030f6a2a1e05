#pragma once
// Screenshots compared with references committed under tests/reference/, pixel for pixel.
//
// A page is compared as the PNG writer (emu/png.h) would write it: each ARGB8888 word composited
// over black into 8-bit RGB. The reference is decoded from its file, so any valid 8-bit RGB PNG
// of the right size will do, not only one png_write_page made.
//
// On a mismatch the actual image and a difference image (differing pixels in magenta, the rest
// the reference dimmed to a quarter) are written to reference_output_dir(), and the failure
// names them with the number of differing pixels. With PELIAN_UPDATE_REFERENCES=1 in the
// environment a mismatching or missing reference is rewritten instead, and the check passes.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

// Where the committed references live (the source tree).
const char* reference_dir();
// Where actual and difference images go on a mismatch (the build tree, or
// PELIAN_REFERENCE_OUT from the environment); created on first use.
const char* reference_output_dir();
// PELIAN_UPDATE_REFERENCES is set to something other than "" or "0".
bool reference_update_requested();

// The page (stride in pixels) against <reference_dir()>/<name>.png, as testkit/image.h compares.
::testing::AssertionResult page_matches_reference(const std::string& name, const uint32_t* pixels,
                                                  int stride, int width, int height);
