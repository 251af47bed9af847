// The list of file kinds: every name finds one kind, every record can do what its traits say,
// and the traits are what the usage text promises.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/file_kind.h"
#include "app/usage_text.h"

namespace kasseta {
namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

TEST(FileKinds, EveryExtensionAndPrefixNamesItsOwnKindInAnyCase) {
    std::set<std::string> claimed;
    int fallbacks = 0;
    for (const FileKind* kind : FileKinds()) {
        SCOPED_TRACE(kind->name);
        fallbacks += kind->fallback ? 1 : 0;
        // A device is named by its prefix, a file by its extension, never both.
        EXPECT_NE(kind->extension == nullptr, kind->prefix == nullptr);
        EXPECT_EQ(kind->device, kind->prefix != nullptr);
        std::vector<std::string> names;
        if (kind->extension != nullptr) {
            names.push_back(kind->extension);
        }
        if (kind->prefix != nullptr) {
            names.push_back(kind->prefix);
        }
        names.insert(names.end(), kind->alsoRead.begin(), kind->alsoRead.end());
        for (const std::string& ending : names) {
            EXPECT_TRUE(claimed.insert(Upper(ending)).second) << ending << " has two kinds";
            const std::string name =
                kind->prefix != nullptr ? ending + "x" : "dir.v2/game" + ending;
            EXPECT_EQ(&KindOf(name), kind) << name;
            EXPECT_EQ(&KindOf(Upper(name)), kind) << Upper(name);
            EXPECT_FALSE(IsBinByDefault(name)) << name;
        }
        for (const char* other : kind->alsoRead) {
            EXPECT_TRUE(IsRecordingOnly(std::string("a") + other));
        }
        EXPECT_EQ(KindNamed(kind->name), kind);
    }
    ASSERT_EQ(fallbacks, 1);
    // A name that no kind claims is the fallback's, and so is said to be.
    for (const char* name : {"game", "game.wave", "typo.cass", "dir.v2/game", "wave"}) {
        EXPECT_TRUE(KindOf(name).fallback) << name;
        EXPECT_TRUE(IsBinByDefault(name)) << name;
    }
    EXPECT_FALSE(IsRecordingOnly("game.wav"));
}

TEST(FileKinds, EveryRecordHasTheFunctionsItsTraitsCallFor) {
    for (const FileKind* kind : FileKinds()) {
        SCOPED_TRACE(kind->name);
        EXPECT_NE(kind->save, nullptr);
        EXPECT_EQ(kind->collectsRun, kind->openCollector != nullptr);
        // One output name takes every program of a run that collects them.
        EXPECT_TRUE(!kind->collectsRun || kind->takesManyPrograms);
        EXPECT_TRUE(!kind->soundCard || kind->device);
        EXPECT_TRUE(!kind->programFile || !kind->device);
        EXPECT_EQ(kind->load != nullptr, kind->yield == Yield::OneProgram);
        EXPECT_EQ(kind->openContainer != nullptr, kind->yield == Yield::Container);
        EXPECT_EQ(kind->next != nullptr, kind->yield == Yield::Container);
        EXPECT_EQ(kind->openSignal != nullptr, kind->yield == Yield::Signal);
        if (kind->defaultOutput != nullptr) {
            const FileKind* output = KindNamed(kind->defaultOutput);
            ASSERT_NE(output, nullptr) << kind->defaultOutput;
            EXPECT_TRUE(!kind->namedAfterInput || output->extension != nullptr);
        }
        EXPECT_TRUE(kind->defaultOutput != nullptr || !kind->namedAfterInput);
    }
}

// The usage text, kind by kind: what an input becomes without an output name, and which
// outputs take the programs of several inputs.
TEST(FileKinds, TraitsAreWhatTheUsageTextPromises) {
    struct Case {
        const char* input;
        const char* becomes;  // nullptr: an output must be named
        bool sameName;
        bool takesMany;
    };
    const Case cases[] = {
        {"game.cas", "WAV", true, false},    {"tape.wav", "CAS", false, true},
        {"tape.flac", "CAS", false, true},   {"game.bas", "CAS", true, false},
        {"tapes.kzt", "CAS", false, true},   {"game.hex", nullptr, false, false},
        {"game.bin", nullptr, false, false}, {"game.rom", nullptr, false, false},
        {"WAVE:", "CAS", false, true},       {"COM:", "CAS", false, true},
    };
    std::set<const FileKind*> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const FileKind& kind = KindOf(c.input);
        seen.insert(&kind);
        EXPECT_STREQ(kind.defaultOutput, c.becomes);
        EXPECT_EQ(kind.namedAfterInput, c.sameName);
        EXPECT_EQ(kind.takesManyPrograms, c.takesMany);
        // Every kind is named in the usage text.
        EXPECT_NE(UsageText().find(kind.name), std::string::npos);
    }
    EXPECT_EQ(seen.size(), FileKinds().size()) << "a kind the usage text does not cover";
    EXPECT_FALSE(KindOf("game.rom").readable);  // "ROM cartridges are written, not read"
    EXPECT_TRUE(KindOf("WAVE:hw:1,0").soundCard);
    EXPECT_FALSE(KindOf("COM:").soundCard);
}

}  // namespace
}  // namespace kasseta
