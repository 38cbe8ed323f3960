// The model library over a small stand-in of the system model folder and a
// registry naming its files: downloads copy with progress, verify, install;
// pause and resume; delete; where the shipped entry is served from.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "support/temp_home.h"
#include "voice-server/models.h"

namespace brindor::voice_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tests look these keys up as folder names, frame keys and registry entries, so each must
// match the text that registry_for writes.
constexpr const char* kFast = "parakeet-tdt_ctc-110m";
constexpr const char* kDefaultModelKey = "parakeet-tdt-0.6b-v3-8bit";
constexpr const char* kShippedRevision = "1111111111111111111111111111111111111111";
constexpr const char* kLanguageModel = "qwen2.5-1.5b-instruct-4bit";
constexpr const char* kAligner = "qwen3-forced-aligner-0.6b-8bit";

// EVP_Digest fills the raw digest and sets its length, and each byte then becomes two hex digits.
// The zero padding matters: byte 10 must give "0a", or the 32 bytes would not make 64 characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// gtest builds a new fixture for each test, so folders, registry text and the stop flag never
// carry over from one test to the next.
class ModelLibraryTest : public ::testing::Test {
 protected:
  // The source files must be complete before registry_for runs, because it takes sizes and hashes
  // from what is on disk at that moment.
  void SetUp() override {
    source_ = dir_.path() / "system";
    models_ = dir_.path() / "models";
    // The layout of the system model; the language model spans several copy blocks.
    for (const char* f : {"en-us/mdef", "en-us/means", "en-us/variances", "en-us/transition_matrices", "en-us/noisedict",
                          "cmudict-en-us.dict"}) {
      // Each file holds its own relative path, so two files swapped by a copy would differ in
      // content and hash.
      testing::write_file(source_ / f, std::string("contents of ") + f);
    }
    // 3145851 bytes: the odd length is no multiple of any power-of-two block, so a copy has to
    // handle a short last block.
    std::string lm(3 * 1024 * 1024 + 123, '\0');
    // The pattern repeats every 251 bytes, for example byte 9 is 279 % 251 = 28. As 251 is prime,
    // a 1 MiB block written one block off is shifted by 149 places in the pattern and no longer
    // compares equal.
    for (size_t i = 0; i < lm.size(); ++i) lm[i] = static_cast<char>(i * 31 % 251);
    testing::write_file(source_ / "en-us.lm.bin", lm);
    registry_ = registry_for(source_);
  }

  // The shipped entry lists the files of `folder`; a fast and an accurate
  // entry to download; a language model and an aligner.
  static std::string registry_for(const fs::path& folder) {
    std::string text = fmt::format(
        "schema_version = 2\n[[model]]\nkey = \"{}\"\ntier = \"balanced\"\ndefault = true\nrevision = \"{}\"\n"
        "bundled = true\n",
        kDefaultModelKey, kShippedRevision);
    // In TOML a nested table belongs to the latest [[model]], so the file list must be written
    // before the next entry starts; otherwise the files would attach to another model.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = testing::read_file(entry.path());
      // Paths are stored relative to the folder, such as en-us/mdef, so the same list fits the
      // source folder and a copy of it.
      text += fmt::format("[[model.files]]\npath = \"{}\"\nsize = {}\nsha256 = \"{}\"\n",
                          fs::relative(entry.path(), folder).string(), bytes.size(), sha256_hex(bytes));
    }
    // These entries carry no file list of their own. The tier is what separates them: the language
    // model and the aligner are looked up through listed_rows, not as speech models.
    for (auto [key, tier] : {std::pair{kFast, "fast"}, std::pair{"qwen3-asr-1.7b-8bit", "accurate"},
                             std::pair{kLanguageModel, "llm"}, std::pair{kAligner, "aligner"}}) {
      text += fmt::format("[[model]]\nkey = \"{}\"\ntier = \"{}\"\nrevision = \"{}\"\n", key, tier,
                          std::string(40, '0'));
    }
    return text;
  }

  // Claims first, then runs the download and collects its frames. The extra callback is called
  // from within the frame callback, after the frame is stored, so a test can pause, stop or claim
  // again while the download is still running.
  std::vector<json> download(ModelLibrary& lib, const char* key,
                             const std::function<void(const json&)>& also = [](const json&) {}) {
    auto claimed = lib.claim_download(key);
    // EXPECT is used because ASSERT cannot return from a function with a result; the early return
    // below does that job. The error text is read only when the claim failed, since an expected
    // that holds a value has no error to read.
    EXPECT_TRUE(claimed) << (claimed ? "" : claimed.error().detail);
    std::vector<json> frames;
    if (!claimed) return frames;
    // The first star opens the expected, the second reaches the claimed download it holds. Callers
    // read the frames straight after, so this relies on the run having finished when the call
    // returns.
    lib.run_download(**claimed, [&](const json& f) {
      frames.push_back(f);
      also(f);
    }, stopping_);
    return frames;
  }

  // A missing key gives a JSON null. Reading a field of that null yields null again, which equals
  // neither true nor false, so a comparison with either one fails instead of crashing.
  json row(const ModelLibrary& lib, const char* key) {
    for (const auto& r : lib.catalog_rows("parakeet-tdt-0.6b-v3-8bit", true)) {
      if (r["key"] == key) return r;
    }
    return nullptr;
  }

  testing::TempDir dir_;
  std::string registry_;
  fs::path source_;
  // SetUp names this path but does not create the folder, so the first download in a test also has
  // to cope with a models folder that is not there yet.
  fs::path models_;
  // Handed to run_download and also set from a frame callback during the run, so the change has to
  // be visible to a download already under way.
  std::atomic<bool> stopping_{false};
};

// Collapses runs of the same phase, because the number of progress frames depends on how the copy
// is split. Started, downloading, downloading, done becomes three items, while a phase that
// returns after another one is kept and shows up as a wrong order.
std::vector<std::string> phases(const std::vector<json>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    const std::string p = f["phase"];
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

TEST_F(ModelLibraryTest, a_download_copies_verifies_and_installs) {
  ModelLibrary lib(models_, source_, registry_);
  EXPECT_FALSE(lib.installed(kFast));
  EXPECT_EQ(row(lib, kFast)["installed"], false);
  EXPECT_EQ(row(lib, kFast)["downloadable"], true);

  const auto frames = download(lib, kFast);
  EXPECT_EQ(phases(frames), (std::vector<std::string>{"started", "downloading", "verifying", "done"}));
  // Starts below zero so that a first frame of 0 percent passes the check in the loop.
  double last = -1;
  for (const auto& f : frames) {
    EXPECT_EQ(f["key"], kFast);
    if (f["phase"] != "downloading") continue;
    // Progress may stand still but must not fall, and the last downloading frame has to reach 100
    // before verification begins.
    EXPECT_GE(f["pct"].get<double>(), last);
    last = f["pct"].get<double>();
  }
  EXPECT_DOUBLE_EQ(last, 100.0);
  EXPECT_EQ(frames.back()["source"], "local");

  EXPECT_TRUE(lib.installed(kFast));
  EXPECT_EQ(testing::read_file(models_ / kFast / "en-us.lm.bin"), testing::read_file(source_ / "en-us.lm.bin"));
  EXPECT_TRUE(fs::exists(models_ / kFast / ".brindor-verified"));
  // The working folder has the key behind a .download- prefix and must be gone once the model
  // stands under its plain key.
  EXPECT_FALSE(fs::exists(models_ / (std::string(".download-") + kFast)));
  auto files = lib.decoder_files(kFast);
  // Stops here when there are no files, as the next lines dereference the result.
  ASSERT_TRUE(files);
  EXPECT_EQ(files->acoustic_model, models_ / kFast / "en-us");
  EXPECT_FALSE(files->options.empty());  // the tier's own decoder settings
  EXPECT_EQ(row(lib, kFast)["installed"], true);
  EXPECT_EQ(lib.key_for_tier("fast"), kFast);
  EXPECT_EQ(lib.key_for_tier("accurate"), std::string(kDefaultModelKey));  // not installed: the default serves
}

TEST_F(ModelLibraryTest, a_second_download_of_the_same_model_is_refused_while_the_first_runs) {
  ModelLibrary lib(models_, source_, registry_);
  std::optional<ModelRefusal> second;
  std::vector<std::string> running;
  download(lib, kFast, [&](const json& f) {
    // The check on second limits this to the first downloading frame. Claiming from inside the
    // callback needs no extra thread: the first download is certain to be still running.
    if (f["phase"] == "downloading" && !second) {
      auto again = lib.claim_download(kFast);
      if (!again) second = again.error();
      running = lib.downloading();
    }
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409u);
  EXPECT_NE(second->detail.find("already in progress"), std::string::npos);
  EXPECT_EQ(running, (std::vector<std::string>{kFast}));
  // The entry has to leave the list when the run ends, or the model could not be claimed again.
  EXPECT_TRUE(lib.downloading().empty());
  EXPECT_TRUE(lib.claim_download(kFast));  // free again once it ended
}

TEST_F(ModelLibraryTest, a_paused_download_is_held_and_resumes_where_it_stopped) {
  ModelLibrary lib(models_, source_, registry_);
  int downloading = 0;
  const auto first = download(lib, kFast, [&](const json& f) {
    // Pausing at the second downloading frame leaves a partial copy, which the checks below need:
    // the held percentage must lie strictly between 0 and 100.
    if (f["phase"] == "downloading" && ++downloading == 2) {
      // ASSERT inside a lambda leaves only the lambda, so a failure here marks the test failed but
      // does not stop the download.
      ASSERT_TRUE(lib.pause(kFast));
    }
  });
  ASSERT_EQ(first.back()["phase"], "paused");
  EXPECT_FALSE(lib.installed(kFast));
  const json held = row(lib, kFast)["held"];
  ASSERT_TRUE(held.is_object());
  EXPECT_EQ(held["state"], "paused");
  EXPECT_GT(held["pct"].get<double>(), 0.0);
  EXPECT_LT(held["pct"].get<double>(), 100.0);

  const auto second = download(lib, kFast);
  EXPECT_EQ(second.back()["phase"], "done");
  // Frame 0 is started, so frame 1 is the first progress of the resumed run. It is compared with
  // the last progress before the pause, which sits just ahead of the closing paused frame.
  const double resumed_at = second[1]["pct"].get<double>();
  EXPECT_GT(resumed_at, first[first.size() - 2]["pct"].get<double>());  // did not start again from zero
  EXPECT_EQ(testing::read_file(models_ / kFast / "en-us.lm.bin"), testing::read_file(source_ / "en-us.lm.bin"));
  EXPECT_FALSE(row(lib, kFast).contains("held"));
}

TEST_F(ModelLibraryTest, a_damaged_partial_copy_fails_verification_and_is_copied_again) {
  ModelLibrary lib(models_, source_, registry_);
  int downloading = 0;
  download(lib, kFast, [&](const json& f) {
    if (f["phase"] == "downloading" && ++downloading == 3) lib.pause(kFast);
  });
  // A copy that is complete in length but wrong in content: resuming cannot see it, the check must.
  const fs::path partial_dict = models_ / (std::string(".download-") + kFast) / "cmudict-en-us.dict";
  const std::string good = testing::read_file(source_ / "cmudict-en-us.dict");
  // Same length, other bytes: the 30 characters of the dictionary become 30 times x. A resume that
  // goes by size takes the file as finished, so the hash has to find it.
  testing::write_file(partial_dict, std::string(good.size(), 'x'));

  const auto failed = download(lib, kFast);
  ASSERT_EQ(failed.back()["phase"], "error");
  EXPECT_NE(failed.back()["message"].get<std::string>().find("cmudict-en-us.dict"), std::string::npos);
  EXPECT_FALSE(lib.installed(kFast));

  // Nothing is cleaned up by the test in between, so the failed check itself must have dropped the
  // damaged file; a kept one would fail again.
  const auto retried = download(lib, kFast);
  EXPECT_EQ(retried.back()["phase"], "done");
  EXPECT_EQ(testing::read_file(models_ / kFast / "cmudict-en-us.dict"), good);
}

TEST_F(ModelLibraryTest, stopping_the_server_pauses_a_download) {
  ModelLibrary lib(models_, source_, registry_);
  const auto frames = download(lib, kFast, [&](const json& f) {
    // The flag stays set for the rest of this test. Stopping has to end the run as paused, not as
    // an error.
    if (f["phase"] == "downloading") stopping_.store(true);
  });
  EXPECT_EQ(frames.back()["phase"], "paused");
  EXPECT_FALSE(lib.installed(kFast));
}

TEST_F(ModelLibraryTest, refusals_of_download_pause_and_delete) {
  ModelLibrary lib(models_, source_, registry_);
  // The results are computed while the table is being filled, in the order written. That works
  // because each of these calls is refused and leaves the library as it was.
  struct Case {
    const char* name;
    std::expected<void, ModelRefusal> result;
    unsigned status;
    const char* detail;
  };
  // The claims stand outside the table because their success type is not void, so they do not fit
  // its result field.
  auto unknown_download = lib.claim_download("nope");
  auto builtin_download = lib.claim_download(kDefaultModelKey);
  const std::vector<Case> cases = {
      {"delete_active", lib.remove(kFast, kFast), 409, "cannot delete active model"},
      {"delete_builtin", lib.remove(kDefaultModelKey, "other"), 409, "built in"},
      {"delete_unknown", lib.remove("nope", kDefaultModelKey), 404, "unknown model"},
      {"delete_not_installed", lib.remove(kFast, kDefaultModelKey), 404, "not installed"},
      {"pause_idle", lib.pause(kFast), 409, "no download"},
  };
  for (const auto& c : cases) {
    // Must come first: reading the error of a result that succeeded is undefined.
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().status, c.status) << c.name;
    EXPECT_NE(c.result.error().detail.find(c.detail), std::string::npos) << c.name << ": " << c.result.error().detail;
  }
  // An unknown key is 404, while a known model that is built in and cannot be downloaded is 400.
  EXPECT_EQ(unknown_download.error().status, 404u);
  EXPECT_EQ(builtin_download.error().status, 400u);

  // With no models folder a download has nowhere to go and gets 503, while a delete reports 404
  // because nothing can be installed.
  ModelLibrary no_folder(std::nullopt, source_, registry_);
  EXPECT_EQ(no_folder.claim_download(kFast).error().status, 503u);
  EXPECT_EQ(no_folder.remove(kFast, kDefaultModelKey).error().status, 404u);
}

TEST_F(ModelLibraryTest, delete_removes_an_installed_model_and_a_held_download) {
  ModelLibrary lib(models_, source_, registry_);
  download(lib, kFast);
  ASSERT_TRUE(lib.installed(kFast));
  ASSERT_TRUE(lib.remove(kFast, kDefaultModelKey));
  EXPECT_FALSE(lib.installed(kFast));
  EXPECT_FALSE(fs::exists(models_ / kFast));

  download(lib, kFast, [&](const json& f) {
    if (f["phase"] == "downloading") lib.pause(kFast);
  });
  // Here the model is held but not installed, so remove must also accept a model that has only a
  // partial copy.
  ASSERT_TRUE(row(lib, kFast).contains("held"));
  ASSERT_TRUE(lib.remove(kFast, kDefaultModelKey));
  EXPECT_FALSE(row(lib, kFast).contains("held"));
}

TEST_F(ModelLibraryTest, a_model_folder_without_its_marker_is_not_installed) {
  ModelLibrary lib(models_, source_, registry_);
  download(lib, kFast);
  // Only the marker goes and the model files stay, which shows that the marker decides, not the
  // presence of the files.
  fs::remove(models_ / kFast / ".brindor-verified");
  EXPECT_FALSE(lib.installed(kFast));
  EXPECT_FALSE(lib.decoder_files(kFast));
}

TEST_F(ModelLibraryTest, the_shipped_entry_is_served_from_its_installed_copy_once_marked_with_its_revision) {
  ModelLibrary lib(models_, source_, registry_);
  auto files = lib.decoder_files(kDefaultModelKey);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->acoustic_model, source_ / "en-us");  // no copy yet: read in place
  EXPECT_EQ(lib.default_key(), kDefaultModelKey);

  // Needed first: the recursive copy creates the target folder itself but not a missing parent.
  fs::create_directories(models_);
  fs::copy(source_, models_ / kDefaultModelKey, fs::copy_options::recursive);
  const auto marker = models_ / kDefaultModelKey / ".brindor-verified";
  testing::write_file(marker, std::string(R"({"by":"bundle_copy","revision":"2222222222222222222222222222222222222222"})"));
  // One library object is asked before and after each change to the marker, so the answer may not
  // be cached from an earlier call.
  EXPECT_EQ(lib.decoder_files(kDefaultModelKey)->acoustic_model, source_ / "en-us");  // another revision's copy
  // The doubled braces are fmt's way to write a single brace, and the single pair in the middle
  // takes the revision.
  testing::write_file(marker, fmt::format(R"({{"by":"bundle_copy","revision":"{}"}})", kShippedRevision));
  EXPECT_EQ(lib.decoder_files(kDefaultModelKey)->acoustic_model, models_ / kDefaultModelKey / "en-us");
  EXPECT_TRUE(lib.decoder_files(kDefaultModelKey)->options.empty());  // the balanced settings
  EXPECT_EQ(row(lib, kDefaultModelKey)["revision"], kShippedRevision);
}

TEST_F(ModelLibraryTest, a_language_model_download_installs_the_recognisers_language_model_only) {
  ModelLibrary lib(models_, source_, registry_);
  // A lambda, not a stored result, so that each use fetches fresh rows and sees the installed
  // state change.
  auto listed = [&] { return lib.listed_rows("llm"); };
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0]["key"], kLanguageModel);
  EXPECT_EQ(listed()[0]["installed"], false);
  EXPECT_EQ(listed()[0]["downloadable"], true);
  EXPECT_FALSE(lib.find(kLanguageModel)) << "a language model is no speech model";

  const auto frames = download(lib, kLanguageModel);
  EXPECT_EQ(phases(frames), (std::vector<std::string>{"started", "downloading", "verifying", "done"}));
  // The run ends with downloading, verifying, done, so the third frame from the end is the last
  // progress. This holds as long as verifying sends a single frame.
  EXPECT_DOUBLE_EQ(frames[frames.size() - 3]["pct"].get<double>(), 100.0);
  EXPECT_TRUE(lib.installed(kLanguageModel));
  EXPECT_EQ(listed()[0]["installed"], true);
  EXPECT_EQ(testing::read_file(models_ / kLanguageModel / "en-us.lm.bin"), testing::read_file(source_ / "en-us.lm.bin"));
  EXPECT_FALSE(fs::exists(models_ / kLanguageModel / "en-us")) << "the acoustic model came along";
  EXPECT_FALSE(fs::exists(models_ / kLanguageModel / "cmudict-en-us.dict"));
  // Even with the language model installed, its tier still resolves to the default speech model.
  EXPECT_EQ(lib.key_for_tier("llm"), std::string(kDefaultModelKey));

  // Without its marker the folder is not installed; delete takes it away.
  fs::remove(models_ / kLanguageModel / ".brindor-verified");
  EXPECT_FALSE(lib.installed(kLanguageModel));
  // The folder no longer counts as installed, yet remove succeeds because there is something on
  // disk to take away.
  ASSERT_TRUE(lib.remove(kLanguageModel, kDefaultModelKey));
  EXPECT_FALSE(fs::exists(models_ / kLanguageModel));
}

TEST_F(ModelLibraryTest, a_paused_language_model_download_is_held_and_resumes) {
  ModelLibrary lib(models_, source_, registry_);
  download(lib, kLanguageModel, [&](const json& f) {
    if (f["phase"] == "downloading") lib.pause(kLanguageModel);
  });
  ASSERT_TRUE(lib.listed_rows("llm")[0].contains("held")) << lib.listed_rows("llm").dump();
  EXPECT_FALSE(lib.installed(kLanguageModel));
  download(lib, kLanguageModel);
  EXPECT_TRUE(lib.installed(kLanguageModel));
  EXPECT_FALSE(lib.listed_rows("llm")[0].contains("held"));
}

TEST_F(ModelLibraryTest, an_aligner_is_listed_but_never_installed) {
  ModelLibrary lib(models_, source_, registry_);
  const auto rows = lib.listed_rows("aligner");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["installed"], false);
  EXPECT_EQ(rows[0]["downloadable"], false);
  // An aligner is refused as a known model that is not downloadable, with the same status as the
  // built-in one, and the refused calls must leave no folder behind.
  EXPECT_EQ(lib.claim_download(kAligner).error().status, 400u);
  EXPECT_EQ(lib.remove(kAligner, kDefaultModelKey).error().status, 404u);
  EXPECT_FALSE(fs::exists(models_ / kAligner));

  ModelLibrary no_folder(std::nullopt, source_, registry_);
  EXPECT_EQ(no_folder.listed_rows("llm")[0]["downloadable"], false);
  EXPECT_EQ(no_folder.claim_download(kLanguageModel).error().status, 503u);
}

}  // namespace
}  // namespace brindor::voice_server
