// Generate, Mutate and Randomize Kit give exactly the values recorded in
// GenerationRecord.h for the same seeds.

#include "ProcessorTestUtils.h"

#include "GenerationRecord.h"

#include <cstring>

using namespace kvtest;

namespace
{

// Normalised values of the instrument's parameters in catalogue order; all
// six instruments for inst == -1.
std::vector<float> instValues(KorvaneProcessor& proc, int inst)
{
    std::vector<float> values;
    const auto& defs = kv::kitDefs();
    const int from = inst < 0 ? 0 : inst;
    const int to = inst < 0 ? kv::kNumInsts : inst + 1;
    for (int k = from; k < to; ++k)
        for (size_t i = 0; i < defs[static_cast<size_t>(k)].params.size(); ++i)
            values.push_back(param(proc, kv::paramId(k, static_cast<int>(i))).getValue());
    return values;
}

// Bit for bit, so that -0 and 0 or a NaN would also show.
void expectSameBits(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(float)), 0)
            << "value " << i << ": " << actual[i] << ", recorded " << expected[i];
}

} // namespace

TEST(ProcessorGenerationRecord, SameSeedsGiveTheRecordedValues)
{
    const auto& cases = kvrecord::recordedCases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases)
    {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(c.op)) + ", instrument " + std::to_string(c.inst)
                     + ", seed " + std::to_string(c.seed));
        KorvaneProcessor proc;
        proc.setCurrentProgram(c.program);
        if (c.ends)
        {
            const auto& defs = kv::kitDefs()[static_cast<size_t>(c.inst)].params;
            for (size_t i = 0; i < defs.size(); ++i)
                param(proc, kv::paramId(c.inst, static_cast<int>(i))).setValueNotifyingHost(static_cast<float>(i % 3) * 0.5f);
        }
        expectSameBits(instValues(proc, c.inst), c.before);

        switch (c.op)
        {
            case kvrecord::Op::generate: proc.randomize(c.inst, c.seed); break;
            case kvrecord::Op::mutate: proc.mutate(c.inst, c.seed); break;
            case kvrecord::Op::randomizeKit: proc.randomizeKit(c.seed); break;
        }
        expectSameBits(instValues(proc, c.inst), c.after);
    }
}
