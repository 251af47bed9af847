// Recordings decoded by worker threads and handed to the driver in input order: every program
// comes as decoding the recording alone gives it, in whatever order the workers took them, and
// however little a worker may keep of a recording the driver has not come to yet.
#include "app/recording_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "decode_signal.h"
#include "support/test_support.h"

namespace kasseta::test {
namespace {

struct Decoded {
    std::string name;
    Bytes bytes;
    std::uint64_t start = 0;  // of its trace
    bool operator==(const Decoded&) const = default;
};

Decoded Take(const RecordingStep& step) {
    const ProgramImage& image = *step.image;
    return {reinterpret_cast<const char*>(image.name.data()),
            Bytes(image.bytes.begin(), image.bytes.begin() + image.length), step.trace.start};
}

std::vector<Decoded> DecodeAlone(const std::string& path, const Console& console) {
    RecordingPrograms programs;
    std::vector<Decoded> out;
    if (programs.Open(SourceKind::WavFile, path, DecoderOptions{}, console)) {
        for (RecordingStep step = programs.Next(); step.IsProgram(); step = programs.Next()) {
            out.push_back(Take(step));
        }
    }
    programs.Close();
    return out;
}

// The loop the driver runs for each input in turn, `jobs` at a time.
std::vector<std::vector<Decoded>> DecodeAsDriver(const std::vector<std::string>& inputs,
                                                 unsigned jobs, std::size_t keptBytes,
                                                 const Console& console) {
    RecordingJobs programs;
    InputList list;
    for (const std::string& input : inputs) {
        list.Add(input);
    }
    programs.Start(list, jobs, DecoderOptions{}, false, console, keptBytes);
    std::vector<std::vector<Decoded>> out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        programs.Reach(i);
        std::vector<Decoded>& decoded = out.emplace_back();
        if (programs.Open(SourceKind::WavFile, inputs[i], DecoderOptions{}, console, false)) {
            for (RecordingStep step = programs.Next(); step.IsProgram(); step = programs.Next()) {
                decoded.push_back(Take(step));
            }
        }
    }
    programs.Close();
    return out;
}

// Twelve recordings of one to three programs each, of different lengths.
class RecordingJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_.quiet = true;
        for (unsigned i = 0; i < 12; ++i) {
            ToneSynth synth;
            for (unsigned k = 0; k <= i % 3; ++k) {
                const std::size_t size = 200 + (i * 337 + k * 101) % 1400;
                char name[16];
                std::snprintf(name, sizeof name, "P%u-%u", i, k);
                synth.Program(MakeImage(name, Sequence(size, i + k + 1)));
            }
            char file[16];
            std::snprintf(file, sizeof file, "r%u.wav", i);
            inputs_.push_back(dir_ / file);
            WriteBytes(inputs_.back(), Mono16Wav(synth.samples()));
            alone_.push_back(DecodeAlone(inputs_.back(), console_));
            ASSERT_EQ(alone_.back().size(), i % 3 + 1u) << inputs_.back();
        }
    }

    TempDir dir_;
    Console console_;
    std::vector<std::string> inputs_;
    std::vector<std::vector<Decoded>> alone_;
};

// The later recordings fill what the workers may keep at once (a keep of 1 byte), while the
// first is not begun, as the largest files go first near the end of a list: the driver must
// decode that one itself instead of waiting for a worker forever.
TEST_F(RecordingJobsTest, EveryRecordingAsAloneInInputOrder) {
    const struct {
        std::size_t recordings;
        unsigned jobs;
        std::size_t keptBytes;
    } cases[] = {
        {12, 2, RecordingJobs::kKeptBytes},  // in list order, then the largest first
        {3, 2, RecordingJobs::kKeptBytes},   // the largest first from the start
        {3, 2, 1},                           // both workers wait on later ones: no deadlock
        {12, 2, 1},
        {12, 3, 1},
        {12, 5, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.recordings << " recordings, -j " << c.jobs
                                          << ", keeping " << c.keptBytes << " bytes");
        const std::vector<std::string> inputs(inputs_.begin(),
                                              inputs_.begin() + static_cast<long>(c.recordings));
        // A driver that waits forever would hang the test: it fails after two minutes instead.
        auto run = std::async(std::launch::async, [&] {
            return DecodeAsDriver(inputs, c.jobs, c.keptBytes, console_);
        });
        if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            std::fprintf(stderr, "the driver still waits for a recording after two minutes\n");
            std::abort();
        }
        const std::vector<std::vector<Decoded>> decoded = run.get();
        ASSERT_EQ(decoded.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_TRUE(decoded[i] == alone_[i]) << inputs[i];
        }
    }
}

}  // namespace
}  // namespace kasseta::test
