// Recording ids come from the web views and become file names: every entry
// point refuses one that is not a session id or a plain name before it reads,
// creates or deletes anything.
#include <gtest/gtest.h>

#include "mirror/adoption.h"
#include "mirror/movers.h"
#include "mirror/readers.h"
#include "mirror/writer.h"
#include "mirror_fixture.h"
#include "util/atomic_write.h"

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using testing::make_meta;
using testing::MirrorTest;
using testing::signal;

// One row of the table that the parameterized test walks. APIs report a refusal in different ways,
// so each row folds its own kind of answer into one bool, where true means refused. The fixture is
// passed in for its store folders.
struct Operation {
  std::string name;
  // Answers whether the operation refused (an error, a negative answer, nothing found).
  std::function<bool(const MirrorTest&, const std::string& id)> refused;
};

// Everything but the id is the same on each call, so a refusal can be pinned on the id.
MirrorMeta meta_named(const std::string& id) {
  MirrorMeta m = make_meta("placeholder", Disposition::Cancelled, 4);
  m.recording_id = id;
  return m;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"discard_cancelled", [](auto&, auto& id) { return !discard_cancelled(id).has_value(); }},
      {"discard_cancelled_in",
       [](auto& t, auto& id) { return !discard_cancelled_in(t.in_flight(), t.cancelled(), id).has_value(); }},
      {"remove_pair", [](auto& t, auto& id) { return !remove_pair(t.cancelled(), id).has_value(); }},
      {"delete_everywhere",
       [](auto&, auto& id) { return !delete_everywhere(StoreLayout::for_recording(id)).has_value(); }},
      {"clear_discarded", [](auto& t, auto& id) { return !clear_discarded(t.cancelled(), id).has_value(); }},
      {"is_discarded", [](auto& t, auto& id) { return !is_discarded(t.cancelled(), id); }},
      {"settled_pair_in",
       [](auto& t, auto& id) { return std::holds_alternative<PairMissing>(settled_pair_in(t.cancelled(), id)); }},
      {"wait_for_cancelled",
       [](auto&, auto& id) {
         // An error of any other kind counts as not refused, so the id has to be answered as a
         // file that does not exist.
         auto w = wait_for_cancelled(id, 10ms);
         return !w && w.error().kind == WaitError::Kind::NoFile;
       }},
      {"cancelled_meta_in", [](auto& t, auto& id) { return !cancelled_meta_in(t.cancelled(), id).has_value(); }},
      {"read_cancelled_segment",
       [](auto&, auto& id) { return !read_cancelled_segment(id, meta_named("placeholder"), 0).has_value(); }},
      {"destination_meta",
       [](auto& t, auto& id) { return !destination_meta(t.cancelled(), t.rescue(), id).has_value(); }},
      {"write_meta", [](auto& t, auto& id) { return !write_meta(t.cancelled(), meta_named(id)).has_value(); }},
      {"move_pair_from",
       [](auto& t, auto& id) {
         // The id travels inside the meta here, not as an argument, so the check has to cover that
         // route too.
         return !move_pair_from({t.in_flight()}, t.cancelled(), meta_named(id)).has_value();
       }},
      {"claim_reader",
       [](auto& t, auto& id) {
         // The guard is a named local so that it is still alive when is_read_in asks. A temporary
         // would be gone by then and the question would prove nothing.
         ReaderGuard guard = claim_reader(id);
         return !is_read_in(t.cancelled(), id);
       }},
      {"begin",
       [](auto& t, auto& id) {
         auto begun = Mirror::begin(StoreLayout::for_recording(id), std::nullopt, 16'000, 1,
                                    [](std::vector<float>&) -> std::optional<uint64_t> { return std::nullopt; });
         // An error from begin is not enough: the id must not be left marked as having an active
         // mover either.
         return !begun.has_value() && !mover_active_in(t.cancelled(), id);
       }},
      {"retain",
       [](auto&, auto& id) {
         // Built directly from the layout, so no recording has to run first. The std::move is
         // there because retain is called on an expiring object.
         Finished f(StoreLayout::for_recording(id), std::nullopt, nullptr);
         return !std::move(f).retain().has_value();
       }},
      {"discard",
       [](auto&, auto& id) {
         Finished f(StoreLayout::for_recording(id), std::nullopt, nullptr);
         return !std::move(f).discard().has_value();
       }},
  };
  return ops;
}

// WithParamInterface is added to MirrorTest because TestWithParam would bring in a second
// ::testing::Test base. SetUp plants the victims and takes a snapshot, which the test compares
// after every operation.
class HostileIdTest : public MirrorTest, public ::testing::WithParamInterface<std::string> {
 public:
  void SetUp() override {
    MirrorTest::SetUp();
    // Files a careless join would reach: beside the stores, and outside the data folder.
    const auto victim = signal(9, 0, 16);
    // Each victim gets data, a meta and a discard marker. Without them, an operation that did
    // follow the path would fail for want of a file and look like a refusal.
    for (const fs::path& base : {data_dir() / "victim", home_.path() / "outside" / "secret"}) {
      testing::write_floats(base.string() + ".f32", victim);
      testing::put_meta(base.parent_path(), meta_named(base.filename().string()));
      testing::write_floats(base.string() + ".discarded", {});
    }
    // The stores must exist, or a path such as "../victim" would not resolve from inside them and
    // the test would pass for the wrong reason.
    fs::create_directories(cancelled());
    fs::create_directories(in_flight());
    // Taken last, so the planted files and empty stores belong to the baseline.
    before_ = testing::tree(home_.path());
  }

  // The parameter values are fixed before any test has its home folder, so a marker stands in for
  // the absolute path. Such an id matters because joining an absolute path to a folder with
  // operator/ drops the folder.
  std::string expand(const std::string& id) const {
    if (id == "<absolute>") return (home_.path() / "outside" / "secret").string();
    return id;
  }

  std::map<std::string, std::string> before_;
};

TEST_P(HostileIdTest, EveryEntryPointRefusesWithoutTouchingAFile) {
  const std::string id = expand(GetParam());
  // All operations share one home and one baseline. If one changes a file, the rows after it
  // report a difference too, so the first failure names the culprit.
  for (const auto& op : operations()) {
    EXPECT_TRUE(op.refused(*this, id)) << op.name;
    EXPECT_EQ(testing::tree(home_.path()), before_) << op.name << " touched a file";
  }
  EXPECT_TRUE(logged("mirror: refused recording id"));
}

// The id with an embedded NUL needs its length of 3, otherwise the string would end at the NUL and
// become the plain name "a". The backslash id must be refused even where a backslash does not
// separate folders.
INSTANTIATE_TEST_SUITE_P(Ids, HostileIdTest,
                         ::testing::Values("../victim", "../../../../outside/secret", "<absolute>", "", ".", "..",
                                           ".hidden", "a/b", "cancelled/../../victim", "x y", std::string("a\0b", 3),
                                           "a\nb", "\xc3\xbcnicode", std::string(129, 'a'), "..\\victim"));

TEST_F(MirrorTest, AMetaFileNamingAnotherFileIsNeverFollowed) {
  const auto victim = signal(9, 0, 16);
  testing::write_floats(data_dir() / "victim.f32", victim);
  fs::create_directories(in_flight());
  fs::create_directories(cancelled());
  // Every required key is present, so the id is what makes this meta unreadable.
  const std::string evil = R"({"recording_id": "../victim", "device": null, "source_rate": 16000, "channels": 1,
    "sample_format": "f32le", "started_at": 0, "segment_boundaries": [], "frames": 4, "dropped_samples": 0,
    "complete": false, "disposition": "recording"})";
  // One copy goes in each store: adoption meets the first, the sweep the second.
  ASSERT_TRUE(util::atomic_write(in_flight() / "evil.json", evil).has_value());
  ASSERT_TRUE(util::atomic_write(cancelled() / "evil.json", evil).has_value());
  // This empty marker is what gives the sweep its one recording to delete.
  testing::write_floats(cancelled() / "evil.discarded", {});
  const auto before = testing::tree(data_dir());

  EXPECT_TRUE(adopt_crash_leftovers(clock_).empty());
  // The tombstone deletes the files named "evil", never the ones its meta names.
  EXPECT_EQ(sweep_cancelled_in(stores(), false, clock_), 1u);
  EXPECT_FALSE(fs::exists(cancelled() / "evil.json"));
  EXPECT_TRUE(list_cancelled().empty());
  EXPECT_EQ(testing::read_floats(data_dir() / "victim.f32"), victim);
  // Not const because operator[] needs a mutable map. The count is checked first, since operator[]
  // would add an empty entry for a missing file.
  auto after = testing::tree(data_dir());
  EXPECT_EQ(after.count("victim.f32"), 1u);
  EXPECT_EQ(after["victim.f32"], before.at("victim.f32"));
  EXPECT_TRUE(logged("mirror: unreadable meta"));
}

}  // namespace
}  // namespace brindor::mirror
