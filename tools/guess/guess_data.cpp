// The learned guess's training data: renders of random settings of each
// instrument, each written as its features (kvmatch::guessFeatures) and the
// normalised positions of the searched slots that made it.
//
//   korvane_guess_data --out DIR [--count N] [--seed S] [--inst ID[,ID...]]
//                      [--seconds S] [--threads T]
//
// Writes DIR/<inst>.f32 per instrument: three little-endian int32 (rows,
// features, positions), then per row the features and the positions as
// float32. The same arguments give the same bytes on any machine and any
// number of threads (the engine renders bit for bit alike; every row has its
// own slot).
//
// Half the rows are Generate's new sounds over the Default kit (seeds from
// kv::gen::candidateSeed(seed + instrument index, row)), so the model learns
// the sounds a producer meets most; the other half are uniform positions
// (SplitMix64 of seed, instrument and row), so it also knows the corners the
// search visits. The level, pan and room send are the Default kit's, as the
// search keeps the starting kit's. Each render has a noise seed of its own,
// and every fourth is made at 44.1 kHz, since recordings come at both rates.

#include "match/GuessFeatures.h"
#include "match/Match.h"

#include "jobs/Parallel.h"
#include "model/Generation.h"
#include "model/ParamRange.h"
#include "model/Presets.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr unsigned kNoiseSeedBase = 5000; // + row: never the search's noise seed

std::uint64_t splitMix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

double unit(std::uint64_t x)
{
    return static_cast<double>(splitMix(x) >> 11) * 0x1.0p-53;
}

int usage()
{
    std::fprintf(stderr, "usage: korvane_guess_data --out DIR [--count N] [--seed S] [--inst ID[,ID...]] [--seconds S] [--threads T]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string out, insts = "kick,snare,clap,tom,chat,ohat";
    int count = 1000, threads = 0;
    std::int64_t seed = 1;
    double seconds = kvmatch::kMaxHitSeconds + 0.25;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* v = argv[++i];
        if (a == "--out")
            out = v;
        else if (a == "--count")
            count = std::atoi(v);
        else if (a == "--seed")
            seed = std::atoll(v);
        else if (a == "--inst")
            insts = v;
        else if (a == "--seconds")
            seconds = std::atof(v);
        else if (a == "--threads")
            threads = std::atoi(v);
        else
            return usage();
    }
    if (out.empty() || count <= 0 || !(seconds > 0.0))
        return usage();

    const auto start = kv::presetParams(kv::kitPresets()[0]);
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto inst = static_cast<kv::Inst>(k);
        const std::string id = kv::kitDefs()[static_cast<size_t>(k)].id;
        if (("," + insts + ",").find("," + id + ",") == std::string::npos)
            continue;
        const auto& defs = kv::kitDefs()[static_cast<size_t>(k)].params;
        const auto slots = kvmatch::searchedSlots(inst);
        kv::gen::Values current;
        for (size_t j = 0; j < defs.size(); ++j)
            current.push_back(kv::toNormalised(defs[j], start.inst(k)[j]));

        // The settings first, on this thread (candidateSeed runs through its sequence).
        std::vector<std::vector<double>> positions(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row)
        {
            auto& p = positions[static_cast<size_t>(row)];
            if (row % 2 == 0)
            {
                const auto values = kv::gen::generate(inst, current, kv::gen::candidateSeed(seed + k, row / 2));
                for (int slot : slots)
                    p.push_back(values[static_cast<size_t>(slot)]);
                // Through the host's grid, as the search's positions are.
                p = kvmatch::positionsOf(kvmatch::applyPositions(start, inst, p), inst);
            }
            else
            {
                for (size_t j = 0; j < slots.size(); ++j)
                    p.push_back(unit(static_cast<std::uint64_t>(seed) * 0x100000001b3ULL ^ (static_cast<std::uint64_t>(k) << 56)
                                     ^ (static_cast<std::uint64_t>(row) << 8) ^ j));
                p = kvmatch::positionsOf(kvmatch::applyPositions(start, inst, p), inst);
            }
        }

        const size_t width = kvmatch::kGuessFeatureCount + slots.size();
        std::vector<float> rows(static_cast<size_t>(count) * width);
        kvjobs::runJobs(count, [&](int row) {
            const auto& p = positions[static_cast<size_t>(row)];
            const double rate = row % 4 == 3 ? 44100.0 : 48000.0;
            const auto params = kvmatch::applyPositions(start, inst, p);
            kvmatch::Target t;
            std::string error;
            std::vector<float> f;
            if (kvmatch::prepareTarget(kvmatch::renderMono(params, inst, rate, kNoiseSeedBase + static_cast<unsigned>(row), seconds),
                                       rate, t, error))
                f = kvmatch::guessFeatures(t.samples, t.sampleRate);
            else
                f = kvmatch::guessFeatures({}, rate); // a silent render: features of silence
            float* dst = rows.data() + static_cast<size_t>(row) * width;
            std::memcpy(dst, f.data(), f.size() * sizeof(float));
            for (size_t j = 0; j < p.size(); ++j)
                dst[f.size() + j] = static_cast<float>(p[j]);
            return true;
        }, threads);

        const std::string path = out + "/" + id + ".f32";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
        {
            std::fprintf(stderr, "korvane_guess_data: cannot write %s\n", path.c_str());
            return 1;
        }
        const std::int32_t header[3] = { count, kvmatch::kGuessFeatureCount, static_cast<std::int32_t>(slots.size()) };
        const bool ok = std::fwrite(header, sizeof header, 1, file) == 1
                        && std::fwrite(rows.data(), sizeof(float), rows.size(), file) == rows.size();
        if (std::fclose(file) != 0 || !ok)
        {
            std::fprintf(stderr, "korvane_guess_data: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %d rows\n", path.c_str(), count);
    }
    return 0;
}
