// settings.toml: the exact layout the writer produces, a round trip of every key
// with awkward paths and texts, the lenient reader's skips, and a broken file set
// aside as ".bad".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "config/config_loader.h"
#include "config_fixture.h"

using namespace TolvaneV4;

namespace {

// Spelled out by hand rather than taken from the writer, so a change to the header must be made
// here as well. The blank line at its end belongs to it.
const std::string k_header =
    "# tolvane user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n";

// Reuses the name settings.toml on each call, so the file of an earlier call in the same directory
// is replaced.
UserSettings settings_from(const fs::path &dir, const std::string &text) {
    return load_user_settings(write_config(dir, "settings.toml", text));
}

// Saves under a name of its own, so a settings.toml in the same directory stays available for
// comparison. EXPECT is used because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::string written(const fs::path &dir, const UserSettings &s) {
    const fs::path p = dir / "out.toml";
    EXPECT_TRUE(save_user_settings(p, s));
    return read_all(p);
}

// Sets each value together with its has_ flag, since the writer leaves out a value whose flag is
// false. A new setting needs a line here, one in the expected text of FullRecordLayout and one in
// the SAME list of the round trip.
UserSettings everything_set() {
    UserSettings s;
    // Choices are stored as numbers but written as words: renderer 1 is "opengl",
    // texture_filtering 1 is "bilinear" and crt_filter 2 is "composite".
    s.has_renderer = true, s.renderer = 1;
    s.has_supersampling = true, s.supersampling = 3;
    s.has_window_width = true, s.window_width = 1920;
    s.has_antialiasing = true, s.antialiasing = false;
    s.has_texture_filtering = true, s.texture_filtering = 1;
    s.has_crt_filter = true, s.crt_filter = 2;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_turbo_loads = true, s.turbo_loads = false;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = true;
    s.has_low_latency_input = true, s.low_latency_input = false;
    // Minus one is the adaptive mode, so this number has to keep its sign on the way to the word
    // "adaptive" and back.
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 144;
    s.has_skip_launcher = true, s.skip_launcher = true;
    // One flag covers both numbers, which share a single key in the file, "16:9".
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_volume = true, s.volume = 35;
    s.has_sample_rate = true, s.sample_rate = 32040;
    s.has_bios_path = true, s.bios_path = "/home/pat/My \"BIOS\" files/SCPH1001.BIN";
    // Backslashes must be doubled in the file, or TOML would take \G and \d for escapes and refuse
    // the text.
    s.has_disc_path = true, s.disc_path = "/media/C:\\Games\\disc one.cue";
    s.has_memcard_dir = true, s.memcard_dir = "/home/pat/カード/été";
    // Contains a real tab and a real newline. They are written as \t and \n, which keeps the value
    // on one line.
    s.has_card1 = true, s.card1 = "/tmp/tab\there/new\nline/card1.mcd";
    s.has_card2 = true, s.card2 = "relative/\x7f" "del\\\"both\".mcd";
    s.has_enable1 = true, s.enable1 = false;
    s.has_enable2 = true, s.enable2 = true;
    s.has_p1_device = true, s.p1_device = "pad \"0\" \\ Xbox";
    s.has_p2_device = true, s.p2_device = "keyboard";
    // Mode 1 is written as "analog" and mode 2 as "digital".
    s.has_p1_mode = true, s.p1_mode = 1;
    s.has_p2_mode = true, s.p2_mode = 2;
    s.has_deadzone = true, s.deadzone = 8000;
    s.has_language = true, s.language = "pt-BR \xF0\x9F\x98\x80";
    return s;
}

}  // namespace

TEST(UserSettings, EmptyRecordLayout) {
    const fs::path dir = test_scratch_dir();
    // The [video] and [audio] headers appear even without keys. The other tables are written when
    // they have at least one key, as the full layout and the reader cases show.
    EXPECT_EQ(written(dir, UserSettings{}), k_header + "[video]\n\n[audio]\n");

    // An empty file reads as the defaults with every flag false.
    const UserSettings s = settings_from(dir, "");
    EXPECT_FALSE(s.load_failed);
    EXPECT_EQ(written(dir, s), k_header + "[video]\n\n[audio]\n");
}

TEST(UserSettings, FullRecordLayout) {
    const fs::path dir = test_scratch_dir();
    // Compares the file byte for byte, including the order of tables, the padding before the
    // equals signs and the keys that have none. Accented text and the emoji stay as plain UTF-8,
    // while quotes, backslashes and control characters are escaped.
    EXPECT_EQ(written(dir, everything_set()),
              k_header +
                  "[video]\n"
                  "renderer          = \"opengl\"\n"
                  "supersampling     = 3\n"
                  "window_width      = 1920\n"
                  "antialiasing      = false\n"
                  "texture_filtering = \"bilinear\"\n"
                  "crt_filter        = \"composite\"\n"
                  "auto_skip_fmv     = true\n"
                  "turbo_loads       = false\n"
                  "fast_boot         = true\n"
                  "bios_hle          = true\n"
                  "fullscreen        = true\n"
                  "low_latency_input = false\n"
                  "vsync             = \"adaptive\"\n"
                  "frame_interpolation = true\n"
                  "frame_interpolation_fps = 144\n"
                  "aspect_ratio      = \"16:9\"\n"
                  "\n[audio]\n"
                  "spu_hq = true\n"
                  "volume = 35\n"
                  "sample_rate = 32040\n"
                  "\n[launcher]\n"
                  "skip_launcher = true\n"
                  "\n[bios]\n"
                  "path = \"/home/pat/My \\\"BIOS\\\" files/SCPH1001.BIN\"\n"
                  "\n[disc]\n"
                  "path = \"/media/C:\\\\Games\\\\disc one.cue\"\n"
                  "\n[memcard]\n"
                  "dir     = \"/home/pat/カード/été\"\n"
                  "card1   = \"/tmp/tab\\there/new\\nline/card1.mcd\"\n"
                  "card2   = \"relative/\\u007Fdel\\\\\\\"both\\\".mcd\"\n"
                  "enable1 = false\n"
                  "enable2 = true\n"
                  "\n[controller]\n"
                  "p1_device = \"pad \\\"0\\\" \\\\ Xbox\"\n"
                  "p1_mode   = \"analog\"\n"
                  "p2_device = \"keyboard\"\n"
                  "p2_mode   = \"digital\"\n"
                  "deadzone  = 8000\n"
                  "\n[localization]\n"
                  "language = \"pt-BR \xF0\x9F\x98\x80\"\n");
}

TEST(UserSettings, RoundTripOfEveryKey) {
    const fs::path dir = test_scratch_dir();
    const UserSettings in = everything_set();
    const fs::path p = dir / "nested" / "dir" / "settings.toml";  // missing directories are made
    ASSERT_TRUE(save_user_settings(p, in));
    const UserSettings out = load_user_settings(p);
    EXPECT_FALSE(out.load_failed);
// Compares one field and prints its name on failure. The list below is kept by hand, so a field
// missing from it goes unchecked.
#define SAME(f) EXPECT_EQ(out.f, in.f) << #f
    // Flags and values are compared separately: a value equal to its default would look right even
    // if its flag had been lost.
    SAME(has_renderer); SAME(renderer); SAME(has_supersampling); SAME(supersampling);
    SAME(has_window_width); SAME(window_width); SAME(has_antialiasing); SAME(antialiasing);
    SAME(has_texture_filtering); SAME(texture_filtering); SAME(has_crt_filter); SAME(crt_filter);
    SAME(has_auto_skip_fmv); SAME(auto_skip_fmv); SAME(has_turbo_loads); SAME(turbo_loads);
    SAME(has_fast_boot); SAME(fast_boot); SAME(has_bios_hle); SAME(bios_hle);
    SAME(has_fullscreen); SAME(fullscreen); SAME(has_low_latency_input); SAME(low_latency_input);
    SAME(has_vsync); SAME(vsync); SAME(has_frame_interpolation); SAME(frame_interpolation);
    SAME(has_frame_interpolation_fps); SAME(frame_interpolation_fps); SAME(has_skip_launcher); SAME(skip_launcher);
    SAME(has_aspect_ratio); SAME(aspect_num); SAME(aspect_den); SAME(has_spu_hq); SAME(spu_hq);
    SAME(has_volume); SAME(volume); SAME(has_sample_rate); SAME(sample_rate);
    SAME(has_bios_path); SAME(bios_path); SAME(has_disc_path); SAME(disc_path);
    SAME(has_memcard_dir); SAME(memcard_dir); SAME(has_card1); SAME(card1); SAME(has_card2); SAME(card2);
    SAME(has_enable1); SAME(enable1); SAME(has_enable2); SAME(enable2);
    SAME(has_p1_device); SAME(p1_device); SAME(has_p2_device); SAME(p2_device);
    SAME(has_p1_mode); SAME(p1_mode); SAME(has_p2_mode); SAME(p2_mode);
    SAME(has_deadzone); SAME(deadzone); SAME(has_language); SAME(language);
#undef SAME
    // Writing what was read gives the same file again.
    EXPECT_EQ(written(dir, out), read_all(p));
}

TEST(UserSettings, TextThatNoTomlStringHoldsIsLeftOut) {
    // A path that is not UTF-8 cannot be written as TOML; it is dropped alone and
    // the rest of the file still reads.
    const fs::path dir = test_scratch_dir();
    UserSettings s;
    // The bytes FF and FE never occur in UTF-8, and TOML has no escape for a raw byte, so no TOML
    // string can hold this path.
    s.has_bios_path = true, s.bios_path = "/bios/\xFF\xFE.bin";
    s.has_disc_path = true, s.disc_path = "/discs/ok.cue";
    s.has_language = true, s.language = "\xC0\xAF";  // an overlong form
    // Saving still reports success although two values are dropped; the caller learns of it only
    // by reading the file back.
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", s));
    const UserSettings back = load_user_settings(dir / "settings.toml");
    EXPECT_FALSE(back.load_failed);
    // A dropped value comes back as one that was not set, with its flag false, not as an empty or
    // altered text.
    EXPECT_FALSE(back.has_bios_path);
    EXPECT_FALSE(back.has_language);
    EXPECT_TRUE(back.has_disc_path);
    EXPECT_EQ(back.disc_path, fs::path("/discs/ok.cue"));
}

TEST(UserSettings, LenientReader) {
    const fs::path dir = test_scratch_dir();
    struct Case {
        const char *text;
        const char *written;  // the file written back from what was read, after the header
    };
    // Limits are tested on both sides: window_width 640 and 3840 are kept, 639 and 3841 skipped.
    // Some words are aliases: vsync "off" is written back as "immediate" and "vsync" as "on". An
    // unknown renderer is skipped, but an unknown p1_mode becomes "hybrid". A value of the wrong
    // type, even "video = 5" in place of a table, costs that item alone.
    const Case cases[] = {
        {"[video]\nwindow_width = 639\n", "[video]\n\n[audio]\n"},
        {"[video]\nwindow_width = 3841\n", "[video]\n\n[audio]\n"},
        {"[video]\nwindow_width = 640\n", "[video]\nwindow_width      = 640\n\n[audio]\n"},
        {"[video]\nwindow_width = 3840\n", "[video]\nwindow_width      = 3840\n\n[audio]\n"},
        {"[video]\nsupersampling = 0\n", "[video]\n\n[audio]\n"},
        {"[video]\nsupersampling = 5\n", "[video]\n\n[audio]\n"},
        {"[video]\nsupersampling = -1\n", "[video]\n\n[audio]\n"},
        {"[video]\nsupersampling = \"2\"\n", "[video]\n\n[audio]\n"},
        {"[video]\nrenderer = \"Software\"\n", "[video]\n\n[audio]\n"},
        {"[video]\nrenderer = \"vulkan\"\n", "[video]\nrenderer          = \"vulkan\"\n\n[audio]\n"},
        {"[video]\nvsync = \"vsync\"\n", "[video]\nvsync             = \"on\"\n\n[audio]\n"},
        {"[video]\nvsync = \"off\"\n", "[video]\nvsync             = \"immediate\"\n\n[audio]\n"},
        {"[video]\nvsync = \"sometimes\"\n", "[video]\n\n[audio]\n"},
        {"[video]\nframe_interpolation_fps = 60\n", "[video]\n\n[audio]\n"},
        {"[video]\nframe_interpolation_fps = 0\n", "[video]\nframe_interpolation_fps = 0\n\n[audio]\n"},
        {"[video]\naspect_ratio = \"5:4\"\n", "[video]\n\n[audio]\n"},
        {"[video]\ncrt_filter = \"crt\"\nantialiasing = 1\n", "[video]\ncrt_filter        = \"crt\"\n\n[audio]\n"},
        {"[controller]\np1_analog = false\n", "[video]\n\n[audio]\n\n[controller]\np1_mode   = \"digital\"\n"},
        {"[controller]\np1_mode = \"weird\"\n", "[video]\n\n[audio]\n\n[controller]\np1_mode   = \"hybrid\"\n"},
        {"[controller]\np2_mode = \"Analog\"\np2_analog = false\n",
         "[video]\n\n[audio]\n\n[controller]\np2_mode   = \"analog\"\n"},
        {"[controller]\ndeadzone = 8000\n", "[video]\n\n[audio]\n\n[controller]\ndeadzone  = 8000\n"},
        {"[controller]\ndeadzone = 32768\np1_device = \"\"\n", "[video]\n\n[audio]\n"},
        {"[audio]\nvolume = 101\nsample_rate = 7999\n", "[video]\n\n[audio]\n"},
        {"[audio]\nvolume = 0\nsample_rate = 48000\n", "[video]\n\n[audio]\nvolume = 0\nsample_rate = 48000\n"},
        {"[memcard]\nenable2 = false\n", "[video]\n\n[audio]\n\n[memcard]\nenable2 = false\n"},
        {"[memcard]\ncard1 = \"\"\ndir = 5\n", "[video]\n\n[audio]\n"},
        {"[bios]\npath = \"\"\n", "[video]\n\n[audio]\n"},
        {"[localization]\nlanguage = \"\"\n", "[video]\n\n[audio]\n"},
        {"video = 5\n[audio]\nspu_hq = true\n", "[video]\n\n[audio]\nspu_hq = true\n"},
        {"[launcher]\nskip_launcher = false\nother = 1\n[unknown]\nx = 1\n",
         "[video]\n\n[audio]\n\n[launcher]\nskip_launcher = false\n"},
        {"[video]\r\nfullscreen = true\r\n", "[video]\nfullscreen        = true\n\n[audio]\n"},
    };
    for (const Case &c : cases) {
        // Adds the input text to the failure messages below, since the cases have no names.
        SCOPED_TRACE(c.text);
        const UserSettings s = settings_from(dir, c.text);
        EXPECT_FALSE(s.load_failed);
        // Writing the record back checks all settings at once: a value wrongly accepted would add
        // a line, and one wrongly skipped would remove it.
        EXPECT_EQ(written(dir, s), k_header + c.written);
    }
    // A refused frame-interpolation rate is still stored, without its flag.
    const UserSettings s = settings_from(dir, "[video]\nframe_interpolation_fps = 60\n");
    EXPECT_FALSE(s.has_frame_interpolation_fps);
    // The number can therefore be one the reader refused, and code using it has to look at the
    // flag first.
    EXPECT_EQ(s.frame_interpolation_fps, 60);
}

// A file that does not exist and an empty path both mean that nothing was set. Neither counts as a
// failure, so there is nothing to set aside.
TEST(UserSettings, MissingFileGivesDefaults) {
    const fs::path dir = test_scratch_dir();
    EXPECT_FALSE(load_user_settings(dir / "none.toml").load_failed);
    EXPECT_FALSE(load_user_settings("").load_failed);
}

TEST(UserSettings, BrokenFileIsSetAside) {
    const fs::path dir = test_scratch_dir();
    const fs::path p = dir / "settings.toml";
    const fs::path bad = dir / "settings.toml.bad";

    // A syntax error anywhere, even after valid tables: nothing of the file applies.
    const std::string broken = "[video]\nrenderer = \"opengl\"\n[bios]\npath = \"/b.bin\"\n[disc]\npath = \n";
    write_text(p.string(), broken);
    UserSettings s = load_user_settings(p);
    EXPECT_TRUE(s.load_failed);
    // The renderer line is valid and comes before the error, yet it is not taken over: a file
    // applies as a whole or not at all.
    EXPECT_FALSE(s.has_renderer);
    EXPECT_FALSE(s.has_bios_path);

    std::string warning;
    // Moves the file away and builds the warning from the result of the load, so the record passed
    // in must come from loading this same file.
    EXPECT_TRUE(set_aside_broken_settings(p, s, &warning));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(read_all(bad), broken);
    // The sixth line is "path = ", seven characters long, so column 8 is the place just after it,
    // where the value is missing.
    EXPECT_EQ(warning, "settings.toml has a TOML syntax error at line 6, column 8 (missing value after key-value "
                       "separator '='), so ALL settings in it were ignored this run (renderer, BIOS/disc paths, "
                       "everything).\n\nThe broken file was preserved as:\n" +
                           bad.string() +
                           "\n\nFix the syntax error and restore the file, or set your options again from the "
                           "launcher (a fresh settings.toml will be written).");
    EXPECT_STREQ(k_settings_ignored_caption, "Settings file ignored");

    // A second broken file is kept beside the first, and the warning names it.
    write_text(p.string(), "second = = broken\n");
    s = load_user_settings(p);
    EXPECT_TRUE(s.load_failed);
    EXPECT_TRUE(set_aside_broken_settings(p, s, &warning));
    EXPECT_EQ(read_all(bad), broken) << "the first copy is kept";
    // The first copy has no number and the second gets 1, so ten copies run from .bad to .bad.9.
    const fs::path bad1 = dir / "settings.toml.bad.1";
    EXPECT_EQ(read_all(bad1), "second = = broken\n");
    EXPECT_NE(warning.find("The broken file was preserved as:\n" + bad1.string() + "\n\n"), std::string::npos) << warning;

    // Up to ten copies; then the oldest goes to make room for the newest.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(bad, base + std::chrono::seconds(1));
    fs::last_write_time(bad1, base + std::chrono::seconds(2));
    // Fills the remaining places. With the two copies already there, i from 2 up to the limit
    // brings the total to exactly k_settings_bad_keep.
    for (int i = 2; i < k_settings_bad_keep; i++) {
        write_text(p.string(), "broken " + std::to_string(i) + " =\n");
        EXPECT_TRUE(set_aside_broken_settings(p, load_user_settings(p), &warning));
        const fs::path copy = dir / ("settings.toml.bad." + std::to_string(i));
        EXPECT_EQ(read_all(copy), "broken " + std::to_string(i) + " =\n");
        // Gives these copies 12 seconds and more after the base, so the two earliest ones, at 1
        // and 2 seconds, remain the oldest.
        fs::last_write_time(copy, base + std::chrono::seconds(10 + i));
    }
    // Moves .bad from 1 to 5 seconds, leaving .bad.1 at 2 seconds as the oldest. The copy to give
    // up is thus shown to be chosen by time and not by name or number.
    fs::last_write_time(bad, base + std::chrono::seconds(5));  // now .bad.1 is the oldest
    write_text(p.string(), "newest =\n");
    EXPECT_TRUE(set_aside_broken_settings(p, load_user_settings(p), &warning));
    // The new copy takes over the name that was freed, so the highest number is not necessarily
    // the newest copy.
    EXPECT_EQ(read_all(bad1), "newest =\n") << "the oldest copy made room";
    EXPECT_EQ(read_all(bad), broken);
    EXPECT_NE(warning.find("preserved as:\n" + bad1.string() + "\n"), std::string::npos) << warning;
    int copies = 0;
    // rfind with position 0 tests for a prefix, and the comparison adds 1 for each match. Numbered
    // copies match as well; settings.toml itself would not.
    for (const auto &e : fs::directory_iterator(dir)) copies += e.path().filename().string().rfind("settings.toml.bad", 0) == 0;
    EXPECT_EQ(copies, k_settings_bad_keep);

    // When the move fails, the warning names the file where it stays.
    EXPECT_FALSE(set_aside_broken_settings(p, s, &warning));  // nothing left to move
    EXPECT_NE(warning.find("The broken file was left at:\n" + p.string() + "\n\n"), std::string::npos) << warning;

    // Something that exists but cannot be read counts as broken too, and the
    // warning says it cannot be read rather than calling it a syntax error.
    fs::create_directory(p);
    s = load_user_settings(p);
    EXPECT_TRUE(s.load_failed);
    EXPECT_FALSE(s.load_syntax_error);
    // The result is not checked, because only the wording of the warning matters from here on.
    set_aside_broken_settings(p, s, &warning);
    // Finding the text at position 0 means that the warning begins with it; the reason in brackets
    // names the path and what is wrong with it.
    EXPECT_EQ(warning.find("settings.toml cannot be read (" + p.string() + " is a directory), so ALL settings"), 0u)
        << warning;
    EXPECT_NE(warning.find("Make the file readable and restore it, or set your options again"), std::string::npos)
        << warning;
    EXPECT_EQ(warning.find("syntax"), std::string::npos) << warning;
}

TEST(UserSettings, SyntaxErrorsAreLocated) {
    const fs::path dir = test_scratch_dir();
    struct Row {
        const char *text;
        const char *problem;
    };
    // The column is where the parser stopped: the second equals sign at 10, the repeated key's
    // value at 5, and the opening quote of the unclosed string at 14, counting its two spaces of
    // indentation.
    const Row rows[] = {
        {"second = = broken\n", "has a TOML syntax error at line 1, column 10 (bad format: unknown value appeared)"},
        {"a = 1\na = 2\n", "has a TOML syntax error at line 2, column 5 (value (\"a\") already exists.)"},
        {"[video]\n  renderer = \"x\n",
         "has a TOML syntax error at line 2, column 14 (the next token is not a valid string)"},
    };
    for (const Row &r : rows) {
        write_text((dir / "settings.toml").string(), r.text);
        const UserSettings s = load_user_settings(dir / "settings.toml");
        EXPECT_TRUE(s.load_failed) << r.text;
        EXPECT_TRUE(s.load_syntax_error) << r.text;
        // This is the same wording that the warning for a broken file puts after the file name, so
        // a change here changes that message too.
        EXPECT_EQ(s.load_problem, r.problem) << r.text;
    }
    // A message that has no position in it gives an empty text rather than a made-up line and
    // column.
    EXPECT_EQ(toml_error_position("[error] something without a quoted line"), "");
}

TEST(UserSettings, FailedWriteLeavesOldFile) {
    const fs::path dir = test_scratch_dir();
    // The parent is a plain file: nothing can be written below it.
    write_text((dir / "blocker").string(), "x");
    EXPECT_FALSE(save_user_settings(dir / "blocker" / "settings.toml", everything_set()));

    // A write that cannot complete keeps the old file intact and leaves no temporary.
    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    // The file must be written before the directory loses its write permission, or it could not be
    // created.
    write_text((ro / "settings.toml").string(), "[audio]\nspu_hq = true\n");
    chmod(ro.c_str(), 0555);
    // Root may write regardless of the mode bits, so the save would succeed there and the checks
    // would fail for no good reason.
    if (access(ro.c_str(), W_OK) != 0) {  // not when running as root
        EXPECT_FALSE(save_user_settings(ro / "settings.toml", everything_set()));
        EXPECT_EQ(read_all(ro / "settings.toml"), "[audio]\nspu_hq = true\n");
        // One entry means that the old settings.toml is alone in the directory, with no
        // half-written file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(ro), fs::directory_iterator()), 1);
    }
    // Gives the write permission back in either case, because the files inside could not be
    // deleted otherwise.
    chmod(ro.c_str(), 0755);
}
