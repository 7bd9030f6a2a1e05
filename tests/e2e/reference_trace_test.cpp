// One scripted pelian-sim run in virtual time, its whole device trace and its standard error
// compared line by line with the references under tests/reference/: the mode gate, the
// framebuffer take-over, the frames, a MIDDLE press, PLAY held to the exit with its tones, and
// the restore. Regenerate on purpose with PELIAN_UPDATE_REFERENCES=1.
#include "reference_image.h"
#include "testkit/netns.h"
#include "testkit/process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SIM = PELIAN_SIM_PATH;

constexpr int EXIT_MS = 60000; // the dev build runs under the sanitizers

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool read_text(const std::string& path, std::string* text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *text = ss.str();
    return true;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

// The text against <reference_dir()>/<name>, line by line; on a mismatch the actual text is
// kept in the output folder and the first differing line is named with both versions.
::testing::AssertionResult text_matches_reference(const std::string& name,
                                                  const std::string& actual) {
    const std::string ref = std::string(reference_dir()) + "/" + name;
    const std::string kept = std::string(reference_output_dir()) + "/" + name;
    std::filesystem::remove(kept);
    std::string expected;
    bool have = read_text(ref, &expected);
    if (have && expected == actual) return ::testing::AssertionSuccess();

    if (reference_update_requested()) {
        if (!write_text(ref, actual))
            return ::testing::AssertionFailure() << "cannot write the reference " << ref;
        std::fprintf(stderr, "reference: wrote %s\n", ref.c_str());
        return ::testing::AssertionSuccess();
    }
    write_text(kept, actual);
    auto failure = ::testing::AssertionFailure();
    if (!have)
        return failure << "no reference " << ref << "; actual: " << kept
                       << "\n  a new reference is made on purpose with PELIAN_UPDATE_REFERENCES=1";

    std::vector<std::string> want = lines_of(expected), got = lines_of(actual);
    size_t n = 0;
    while (n < want.size() && n < got.size() && want[n] == got[n]) ++n;
    failure << name << " differs from " << ref << " (" << want.size() << " lines expected, "
            << got.size() << " got); actual: " << kept << "\n  first difference, line " << n + 1
            << ":\n  expected: " << (n < want.size() ? want[n] : "(end of file)")
            << "\n  got:      " << (n < got.size() ? got[n] : "(end of file)");
    if (n == want.size() && n == got.size()) failure << "\n  (only the line endings differ)";
    return failure;
}

struct ReferenceTrace : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // A network of its own: the program's bind line reports on the legacy port, which
        // nothing else may hold.
        if (!test_enter_new_netns()) GTEST_SKIP() << "needs a network namespace of its own (root)";
        char tmpl[] = "/tmp/pelian_trace_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

TEST_F(ReferenceTrace, ScriptedSimRunMatchesItsTraceAndStandardError) {
    const std::string trace = dir + "/sim_run.trace";
    std::string err;
    // MIDDLE pressed at 0.5 s, PLAY held from 1.5 s: the gesture ends the run at about 4.5 s;
    // --run-ms is only a backstop, which would show in the comparison.
    int status = run_to_end({SIM, "--virtual-time", "--keys", "middle@500-600,play@1500-9000",
                             "--run-ms", "20000", "--trace", trace},
                            EXIT_MS, nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    std::string text;
    ASSERT_TRUE(read_text(trace, &text)) << trace;
    EXPECT_TRUE(text_matches_reference("sim_run.trace", text));
    EXPECT_TRUE(text_matches_reference("sim_run.stderr", err));
}

} // namespace
