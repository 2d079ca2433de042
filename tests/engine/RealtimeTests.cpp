// Real-time discipline: the kit's audio-thread calls must not allocate.
// AllocationCounter.h replaces the global allocation functions of the whole
// engine test program; counting is switched on only around the calls being
// measured.

#include "../AllocationCounter.h"
#include "engine/Kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>


namespace
{

using kv::Inst;

using kvtest::allocationsDuring;

class RealtimeKit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        params = kv::KitParams::defaults();
        kit.prepare(48000.0);
        kit.setParams(params);
    }

    kv::Kit kit;
    kv::KitParams params;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
};

TEST(AllocationCounter, SeesAnAllocation)
{
    std::vector<int>* v = nullptr;
    EXPECT_EQ(allocationsDuring([&] { v = new std::vector<int>(100); }), 2);
    delete v;
}

TEST_F(RealtimeKit, SetParamsAllocatesNothing)
{
    kv::KitParams changed = params;
    changed[kv::kRoomSize] = 0.9f;
    changed[kv::kGlue] = 1.0f;
    changed[3 * 17 + kv::kColor] = -0.5f;
    EXPECT_EQ(allocationsDuring([&] {
                  kit.setParams(changed);
                  kit.setParams(params);
              }),
              0);
}

TEST_F(RealtimeKit, ProcessAllocatesNothingWhileEveryInstrumentSounds)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
        kit.hit(static_cast<Inst>(k), 1.0f, 0.0f);
    EXPECT_EQ(allocationsDuring([&] {
                  for (int block = 0; block < 20; ++block)
                  {
                      kit.setParams(params);
                      kit.process(left.data(), right.data(), 512);
                  }
              }),
              0);
    EXPECT_TRUE(kit.anyVoiceActive());
}

TEST_F(RealtimeKit, RampsAndInstrumentOutputsAllocateNothing)
{
    kit.setSmoothing(true);
    std::vector<float> own(4 * 512);
    kv::Kit::ChannelOutputs outs;
    outs.left[0] = own.data();
    outs.right[0] = own.data() + 512;
    outs.left[4] = own.data() + 1024;
    outs.right[4] = own.data() + 1536;
    for (int k = 0; k < kv::kNumInsts; ++k)
        kit.hit(static_cast<Inst>(k), 1.0f, 0.0f);
    EXPECT_EQ(allocationsDuring([&] {
                  for (int block = 0; block < 20; ++block)
                  {
                      kv::KitParams changed = params; // every block a new level, pan, mix and gain
                      changed[3 * 17 + kv::kLevel] = -0.5f * static_cast<float>(block);
                      changed[4 * 17 + kv::kPan] = 0.05f * static_cast<float>(block);
                      changed[kv::kRoomMix] = 0.05f * static_cast<float>(block);
                      changed[kv::kOutLevel] = 1.0f - 0.02f * static_cast<float>(block);
                      kit.setParams(changed);
                      kit.process(left.data(), right.data(), 512, outs);
                  }
              }),
              0);
    EXPECT_TRUE(kit.anyVoiceActive());
}

TEST_F(RealtimeKit, HitsAllocateNothingFromTheVeryFirstOne)
{
    // Every instrument's first and second voice, each struck for the first
    // time after prepare(), then restruck; the clap's hands buffer was sized
    // by prepare().
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const Inst inst = static_cast<Inst>(k);
        EXPECT_EQ(allocationsDuring([&] {
                      kit.hit(inst, 1.0f, 0.0f);
                      kit.process(left.data(), right.data(), 64);
                      kit.hit(inst, 0.5f, 0.0f); // the second voice's first trigger
                      kit.process(left.data(), right.data(), 64);
                      kit.hit(inst, 0.8f, 0.0f);
                      kit.process(left.data(), right.data(), 128);
                  }),
                  0)
            << kv::kitDefs()[static_cast<size_t>(k)].id;
    }

    // A new prepare brings new voices: their first triggers do not allocate either.
    for (double rate : { 44100.0, 96000.0, 22050.0 })
    {
        kit.prepare(rate);
        kit.setParams(params);
        EXPECT_EQ(allocationsDuring([&] {
                      kit.hit(Inst::clap, 1.0f, 0.0f);
                      kit.hit(Inst::clap, 1.0f, 0.0f);
                      kit.process(left.data(), right.data(), 512);
                  }),
                  0)
            << rate;
    }
}

} // namespace
