// The settings of a recovery's passes, in the order they are tried, and their names.
#include "recovery/pass_plan.h"

#include <array>

#include "recovery/recording_level.h"

namespace kasseta {

namespace {

// A raised gain that differs from the first one by less than this brings nothing new.
constexpr std::int32_t kWorthRaising = kUnityGain * 5 / 4;

const char* FilterName(FilterType filter) {
    switch (filter) {
        case FilterType::Fast:
            return "fast filter";
        case FilterType::Strong:
            return "strong filter";
        default:
            return "no filter";
    }
}

}  // namespace

// Gain and channel are named only where they differ from the first decoding's, so a pass that
// changes neither reads just "fast filter, level control on". A correlating pass leaves out its
// filter and level control, which have no effect on it.
std::string Describe(const PassSettings& pass, const RecoverySource& source) {
    std::string text;
    if (pass.correlate) {
        text = "tones correlated";
    } else {
        text = FilterName(pass.filter);
        text += pass.levelControl == 1 ? ", level control on" : ", level control off";
    }
    if (pass.gain != source.gain) {
        text += ", level raised by " + std::to_string(GainDecibels(pass.gain)) + " dB";
    }
    if (pass.pick != source.pick) {
        switch (pass.pick) {
            case ChannelPick::Left:
                text += ", left channel";
                break;
            case ChannelPick::Right:
                text += ", right channel";
                break;
            case ChannelPick::Difference:
                text += ", difference of the channels";
                break;
            case ChannelPick::Mix:
                text += ", both channels";
                break;
        }
    }
    return text;
}

// With the first filter among the three and the source's pick among the four, a mono source with
// one gain gives 6 - 1 + 1 = 6 passes, and a stereo one with two gains 12 - 1 + 9 + 1 = 21.
std::vector<PassSettings> PassesFor(const DecoderOptions& options, const RecoverySource& source,
                                    std::int32_t peak) {
    const std::int32_t gain = source.gain;
    std::vector<std::int32_t> gains{gain};
    const std::int32_t raised = RaisedGain(peak);
    // Compares raised / gain with 5/4 by cross-multiplying, in 64 bits so that the products can't
    // overflow: twice the first gain is worth its passes, 1.1 times is not.
    if (raised > gain && static_cast<std::int64_t>(raised) * kUnityGain >
                             static_cast<std::int64_t>(gain) * kWorthRaising) {
        gains.push_back(raised);
    }
    constexpr std::array<FilterType, 3> kFilters{FilterType::Strong, FilterType::Fast,
                                                 FilterType::None};
    std::vector<PassSettings> passes;
    for (const std::int32_t g : gains) {
        for (const FilterType filter : kFilters) {
            for (const unsigned level : {1U, 0U}) {
                // Both sides are reduced to on or off, so a levelControl other than 1 counts as
                // off, as it does in Describe.
                const bool first = g == gain && filter == options.filter &&
                                   (level == 1) == (options.levelControl == 1);
                if (!first) {
                    passes.push_back({filter, level, g, source.pick});
                }
            }
        }
    }
    // The channel passes keep the first gain and level control on, so each further pick costs
    // three passes instead of six or twelve.
    if (source.stereo) {
        for (const ChannelPick pick :
             {ChannelPick::Left, ChannelPick::Right, ChannelPick::Difference, ChannelPick::Mix}) {
            if (pick != source.pick) {
                for (const FilterType filter : kFilters) {
                    passes.push_back({filter, 1U, gain, pick});
                }
            }
        }
    }
    // Last, as the slowest: the correlating demodulator, which needs no level raised.
    passes.push_back({FilterType::None, 0U, gain, source.pick, true});
    return passes;
}

}  // namespace kasseta
