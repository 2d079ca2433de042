// The host parameter layout and its value texts.

#include "ProcessorTestUtils.h"

#include "model/ParamLayout.h"

using namespace kvtest;

namespace
{

// Scans every instrument's catalogue entries for the one whose host id matches. An unknown id
// records a failure and aborts, because a reference must be returned.
const kv::ParamDef& defOf(const std::string& hostId)
{
    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (size_t s = 0; s < defs[static_cast<size_t>(k)].params.size(); ++s)
            if (kv::paramId(k, static_cast<int>(s)) == hostId)
                return defs[static_cast<size_t>(k)].params[s];
    ADD_FAILURE() << "no catalogue parameter " << hostId;
    std::abort();
}

} // namespace

TEST(ParamLayout, GroupsThenBusThenNormalize)
{
    KorvaneProcessor proc;
    const auto& params = proc.getParameters();
    // 103 = 94 instrument parameters (17 + 17 + 4 × 15), plus eight bus parameters and normalize.
    ASSERT_EQ(params.size(), 103);

    const auto& tree = proc.getParameterTree();
    const auto groups = tree.getSubgroups(false);
    ASSERT_EQ(groups.size(), 6);
    const int sizes[] = { 17, 17, 15, 15, 15, 15 };
    const char* names[] = { "Kick", "Snare", "Clap", "Tom", "Closed Hat", "Open Hat" };
    // The index runs across all groups, so the flat parameter list must hold the groups in order,
    // then the bus parameters, then normalize.
    int index = 0;
    for (int k = 0; k < 6; ++k)
    {
        const auto* group = groups[k];
        EXPECT_EQ(group->getID(), kv::kitDefs()[static_cast<size_t>(k)].id);
        EXPECT_EQ(group->getName(), names[k]);
        EXPECT_EQ(group->getSeparator(), " | ");
        const auto inGroup = group->getParameters(false);
        ASSERT_EQ(inGroup.size(), sizes[k]);
        for (int s = 0; s < sizes[k]; ++s, ++index)
        {
            // Each group's entry must be the same object as the one at that place in the flat
            // list.
            EXPECT_EQ(inGroup[s], params[index]);
            EXPECT_EQ(paramIdOf(params[index]), juce::String(kv::paramId(k, s)));
        }
    }

    const char* busIds[] = { "glue", "tape", "roomSize", "roomDecay", "roomMix", "humanize", "velSens", "outGain" };
    for (const char* id : busIds)
        EXPECT_EQ(paramIdOf(params[index++]), id);
    EXPECT_EQ(paramIdOf(params[index]), "normalize");
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(params[index]), nullptr);
    EXPECT_EQ(params[index]->getName(100), "Normalize Export");
    EXPECT_EQ(params[index]->getDefaultValue(), 1.0f);
    EXPECT_EQ(tree.getParameters(false).size(), 9) << "bus parameters and normalize are ungrouped";

    // Every parameter carries version hint 1.
    for (auto* p : params)
        EXPECT_EQ(p->getVersionHint(), 1) << paramIdOf(p);
}

// A host writes any number into the export switch; it reads back as exactly
// off or on, so that what a host reads is what a saved state holds. A restore
// that finds the switch already in the stored position changes nothing, and
// the host must still read 0 or 1, not the number it wrote.
TEST(ParamLayout, TheExportSwitchReadsBackExactlyOffOrOn)
{
    struct Case
    {
        float written;
        float reads;
    };
    // Anything at or above 0.5 reads as on, including 0.5 itself, and anything below reads as off.
    for (const auto& c : { Case { 0.73f, 1.0f }, Case { 0.5f, 1.0f }, Case { 0.99f, 1.0f }, Case { 0.27f, 0.0f },
                           Case { 0.49f, 0.0f }, Case { 0.0f, 0.0f }, Case { 1.0f, 1.0f } })
    {
        SCOPED_TRACE(c.written);
        KorvaneProcessor proc;
        auto& normalize = param(proc, "normalize");
        // The switch is first set to the position it should read, and the state is saved there.
        // The later restore therefore finds it already in the stored position.
        normalize.setValueNotifyingHost(c.reads);
        const auto saved = stateOf(proc);

        normalize.setValueNotifyingHost(c.written);
        EXPECT_EQ(normalize.getValue(), c.reads);
        EXPECT_EQ(proc.normalizeExports(), c.reads == 1.0f);

        proc.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_EQ(normalize.getValue(), c.reads);
        // Saving again gives the same bytes, so the odd number written leaves no trace in the
        // state.
        EXPECT_EQ(stateOf(proc), saved);
    }
}

TEST(ParamLayout, NamesRangesDefaultsAndSteps)
{
    KorvaneProcessor proc;
    struct NameCase
    {
        const char* id;
        const char* name;
    };
    // Instrument parameters take the instrument's name as a prefix, while bus parameters have
    // their own names, such as Velocity and Output.
    for (const auto& c : { NameCase { "kick_tune", "Kick Tune" }, NameCase { "chat_metal", "Closed Hat Metal" },
                           NameCase { "snare_blend", "Snare Synth/Natural" }, NameCase { "roomMix", "Room Mix" },
                           NameCase { "velSens", "Velocity" }, NameCase { "outGain", "Output" } })
        EXPECT_EQ(param(proc, c.id).getName(100), c.name);

    const auto& defs = kv::kitDefs();
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        for (size_t s = 0; s < defs[static_cast<size_t>(k)].params.size(); ++s)
        {
            const auto& d = defs[static_cast<size_t>(k)].params[s];
            const std::string id = kv::paramId(k, static_cast<int>(s));
            const auto& range = param(proc, id).getNormalisableRange();
            EXPECT_EQ(range.start, d.min) << id;
            EXPECT_EQ(range.end, d.max) << id;
            // Only bursts has an interval, of 1, and every other instrument parameter is
            // continuous.
            EXPECT_EQ(range.interval, std::string(d.id) == "bursts" ? 1.0f : 0.0f) << id;
            // The tolerance grows with the default: a default of 12 allows 1.3e-4.
            EXPECT_NEAR(plain(proc, id), d.def, 1e-5f * (1.0f + std::abs(d.def))) << id;
        }
    }

    for (const auto& b : kv::busDefs())
    {
        const auto& range = param(proc, b.id).getNormalisableRange();
        EXPECT_EQ(range.start, b.min) << b.id;
        EXPECT_EQ(range.end, b.max) << b.id;
        // Bus parameters all step by 0.001, with no skew.
        EXPECT_EQ(range.interval, 0.001f) << b.id;
        EXPECT_EQ(range.skew, 1.0f) << b.id;
        // The framework derives a fresh parameter's plain value from its
        // normalised default, unsnapped: "outGain" starts a hair above 0 dB.
        EXPECT_NEAR(plain(proc, b.id), b.def, 1e-5f) << b.id;
    }

    // Whole steps from 1 to 8.
    auto& bursts = param(proc, "clap_bursts");
    for (int n = 1; n <= 8; ++n)
    {
        // Writing n + 0.3 checks snapping: the interval of 1 brings the plain value back to n, and
        // the text shows n.
        bursts.setValueNotifyingHost(bursts.convertTo0to1(static_cast<float>(n) + 0.3f));
        EXPECT_EQ(plain(proc, "clap_bursts"), static_cast<float>(n));
        EXPECT_EQ(bursts.getCurrentValueAsText(), juce::String(n));
    }
}

TEST(ParamLayout, SkewPutsTheCentreMidTravel)
{
    KorvaneProcessor proc;
    struct Case
    {
        const char* id;
        double skew;
    };
    const Case skewed[] = {
        { "kick_decay", 0.36 },      { "snare_decay", 0.39 },      { "clap_decay", 0.40 },
        { "tom_decay", 0.39 },       { "chat_decay", 0.36 },       { "ohat_decay", 0.40 },
        { "kick_pitchDecay", 0.32 }, { "snare_noiseDecay", 0.41 }, { "tom_pitchDecay", 0.41 },
    };
    for (const auto& c : skewed)
    {
        const auto& range = param(proc, c.id).getNormalisableRange();
        EXPECT_NEAR(range.skew, c.skew, 0.005) << c.id;
        EXPECT_FALSE(range.symmetricSkew) << c.id;
        // The skews only need to agree to within 0.005. What must hold is that mid travel maps
        // onto the catalogue's centre value.
        EXPECT_NEAR(range.convertFrom0to1(0.5f), defOf(c.id).centre, 1e-5f) << c.id;
    }

    int linear = 0;
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (ranged->getNormalisableRange().skew == 1.0f)
                ++linear;
    // Only the nine parameters above are skewed. The normalize switch counts here too, since it is
    // a ranged parameter with skew 1.
    EXPECT_EQ(linear, 103 - 9);
}

TEST(ValueText, ShowsEachKindOfValue)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Decays under 1 s show in ms with as many decimals as needed, up to three (0.1234567 gives
    // 123.457 ms); from 1 s they show in seconds with two decimals. Blend shows Synth or Natural
    // within 0.005 of an end and a percent otherwise. Pan near zero shows C.
    const Case cases[] = {
        { "clap_bursts", 1.0f, "1" },          { "clap_bursts", 8.0f, "8" },
        { "clap_bursts", 4.4f, "4" },          { "kick_tune", 12.0f, "+12.0 st" },
        { "kick_tune", -3.0f, "-3.0 st" },     { "kick_tune", 0.0f, "0.0 st" },
        { "kick_tune", 0.045f, "+0.0 st" },    { "kick_tune", 0.02f, "0.0 st" },
        { "kick_tune", -0.0003f, "0.0 st" },   { "kick_pitchAmt", 30.0f, "+30.0 st" },
        { "kick_level", -1.0f, "-1.0 dB" },    { "kick_level", 0.0f, "0.0 dB" },
        { "clap_spread", 9.0f, "9.0 ms" },     { "clap_burstDecay", 12.26f, "12.3 ms" },
        { "kick_decay", 0.55f, "550 ms" },     { "snare_decay", 0.22f, "220 ms" },
        { "kick_decay", 1.0f, "1.00 s" },      { "snare_decay", 1.5f, "1.50 s" },
        { "kick_decay", 0.1234f, "123.4 ms" }, { "kick_decay", 0.1234567f, "123.457 ms" },
        { "chat_decay", 0.01f, "10 ms" },      { "kick_blend", 0.005f, "Synth" },
        { "kick_blend", 0.995f, "Natural" },   { "kick_blend", 0.5f, "50% nat" },
        { "snare_blend", 0.3f, "30% nat" },    { "kick_pan", -0.004f, "C" },
        { "kick_pan", -0.5f, "50 L" },         { "kick_pan", 0.25f, "25 R" },
        { "kick_color", 0.004f, "0%" },        { "kick_color", 0.006f, "+1%" },
        { "kick_color", 0.25f, "+25%" },       { "kick_color", -0.4f, "-40%" },
        { "kick_drive", 0.1f, "10%" },         { "snare_snappy", 0.7f, "70%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::valueText(defOf(c.id))(c.value, 4), c.text) << c.id << " " << c.value;
}

TEST(ValueText, HostShowsTheBusValues)
{
    KorvaneProcessor proc;
    // Text shows 0.0 dB, even though outGain's plain value starts a hair above 0.
    EXPECT_EQ(param(proc, "outGain").getCurrentValueAsText(), "0.0 dB");
    EXPECT_EQ(param(proc, "roomMix").getCurrentValueAsText(), "67%");
    EXPECT_EQ(param(proc, "velSens").getCurrentValueAsText(), "70%");
    EXPECT_EQ(param(proc, "glue").getCurrentValueAsText(), "25%");
    EXPECT_EQ(param(proc, "kick_decay").getCurrentValueAsText(), "550 ms");
}

TEST(ValueParse, ReadsTypedText)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // Units are optional, letter case and surrounding spaces are ignored, and a decay typed
    // without a unit is read as seconds. Text that cannot be read, such as abc or nan, gives 0.
    const Case cases[] = {
        { "kick_decay", "300 ms", 0.3f },  { "kick_decay", "2", 2.0f },      { "kick_decay", " 1.5 s ", 1.5f },
        { "kick_decay", "250MS", 0.25f },  { "kick_blend", "nat", 1.0f },    { "kick_blend", "Natural", 1.0f },
        { "kick_blend", "Synth", 0.0f },   { "kick_blend", "25%", 0.25f },   { "kick_blend", "30% nat", 0.3f },
        { "kick_pan", "30 l", -0.3f },     { "kick_pan", "c", 0.0f },        { "kick_pan", "25 R", 0.25f },
        { "kick_color", "-40%", -0.4f },   { "kick_level", "50%", 0.5f },    { "kick_level", "-6.5 dB", -6.5f },
        { "kick_tune", "+3.5 st", 3.5f },  { "kick_tune", "abc", 0.0f },     { "kick_tune", "nan", 0.0f },
        { "kick_drive", "40%", 0.4f },     { "clap_bursts", "5", 5.0f },     { "clap_spread", "12 ms", 12.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(kv::valueParse(defOf(c.id))(c.text), c.value, 1e-6f) << c.id << " \"" << c.text << "\"";
}

TEST(ValueParse, HostReadsPercentOfTheBusRangeAndClampsToIt)
{
    KorvaneProcessor proc;
    auto valueFor = [&](const char* id, const char* text) {
        auto& p = param(proc, id);
        return p.convertFrom0to1(p.getValueForText(text));
    };
    // On the host path, a percent on a bus parameter is a share of its range, not the value
    // itself: roomMix's 50% gives 0.75.
    EXPECT_NEAR(valueFor("roomMix", "50%"), 0.75f, 1e-6f);
    EXPECT_NEAR(valueFor("outGain", "-6 dB"), -6.0f, 1e-6f);
    EXPECT_NEAR(valueFor("kick_decay", "300 ms"), 0.3f, 1e-5f);
    // Numbers beyond the travel are held to it: tune stops at 12 and -12, and kick_decay at 3.
    EXPECT_EQ(valueFor("kick_tune", "100"), 12.0f);
    EXPECT_EQ(valueFor("kick_tune", "-inf"), -12.0f);
    EXPECT_EQ(valueFor("kick_decay", "1e9"), 3.0f);
}
