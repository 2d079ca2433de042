// The listening page (`make listen`): for each held-out real one-shot, the
// target, the match and the nearest factory sound, to play and to look at as
// spectrograms side by side, with the figures' measures beside them.
//
//   korvane_listen OUTDIR [--per N] [--inst ID[,ID...]] [--evals N] [--half heldout|tuning]
//
// Writes OUTDIR/index.html and beside it per target <inst>-<n>-{target,match,
// factory}.wav (mono 32-bit float at the target's rate) and .png (drawn by
// sox, 90 dB of range, over the target's length and a quarter second more).
// N targets per instrument (0: all; default 4); --evals is the search's
// budget (default: what bench_match measures for two idle cores, 10 s for
// kick and tom and 20 s for the others, read from KORVANE_MATCH_EVALS_* as
// there, else 4000 and 8000). File names are made here, never from a sample's
// name; an existing OUTDIR's files of these names are replaced.

#include "MatchMeasures.h"
#include "RealSet.h"

#include "match/Match.h"
#include "model/Presets.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Declared here so posix_spawnp can hand sox this process's environment, including the PATH it
// searches for "sox".
extern char** environ;

namespace
{

// Passed to kvbench::realSet as its first argument, together with the soundfont directory.
const char* kDrumkits = "/usr/share/hydrogen/data/drumkits/";

// Returns the fallback only when the variable is unset or empty; any other text goes through atoi,
// so a non-numeric value such as "abc" gives 0, not the fallback.
int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Escapes the characters that would end a tag, an entity or a quoted attribute, so kit, sample and
// label names drop into the page as text; e.g. A&B <1> becomes A&amp;B &lt;1&gt;.
std::string html(const std::string& s)
{
    std::string out;
    for (char c : s)
        switch (c)
        {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

// The rate is truncated to a whole number of hertz. The file is closed even after a short write,
// and the result is true only when every frame was written and the close succeeded.
bool writeWav(const std::string& path, const std::vector<float>& x, double rate)
{
    SF_INFO info {};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const bool ok = sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size())) == static_cast<sf_count_t>(x.size());
    return sf_close(f) == 0 && ok;
}

// sox's spectrogram of a file over `seconds` (padded with silence), without a shell.
bool spectrogram(const std::string& wav, const std::string& png, double seconds, const std::string& title)
{
    char secs[32];
    // Millisecond precision is enough for sox's time arguments; e.g. 0.65 becomes "0.650".
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    // pad adds secs of silence after the sound and trim then keeps the first secs, so every image
    // covers the same span whatever the file's length. A 0.4 s target gives seconds 0.65: its file
    // is padded to 1.05 s and trimmed back to 0.65 s.
    std::vector<std::string> args = { "sox", wav, "-n", "pad", "0", secs, "trim", "0", secs, "spectrogram", "-x", "360", "-y", "200", "-z", "90", "-t", title, "-o", png };
    // posix_spawnp takes non-const char*; the pointers come from args, which must outlive the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A nonzero return means no child was started, e.g. when sox is not on PATH.
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // Success needs a normal exit with status 0; a child killed by a signal counts as failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the exit status 2, so callers can write return usage().
int usage()
{
    std::fprintf(stderr, "usage: korvane_listen OUTDIR [--per N] [--inst ID[,ID...]] [--evals N] [--half heldout|tuning]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string out = argv[1];
    int per = 4, evals = 0;
    std::string insts = "kick,snare,clap,tom,chat,ohat", half = "heldout";
    // Every option takes a value, so a trailing flag with nothing after it is a usage error.
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* v = argv[++i];
        if (a == "--per")
            per = std::atoi(v);
        else if (a == "--inst")
            insts = v;
        else if (a == "--evals")
            evals = std::atoi(v);
        else if (a == "--half")
            half = v;
        else
            return usage();
    }
    ::mkdir(out.c_str(), 0755);

    // The page is built in memory and written out only after every target has succeeded.
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Korvane: matches by ear</title>\n"
            "<style>body{font-family:sans-serif;background:#1b1d22;color:#ddd;margin:20px}td{vertical-align:top;padding:6px}"
            "img{display:block;width:330px}audio{width:330px}h2{margin-top:28px}small{color:#999}</style></head><body>\n"
            "<h1>Matches by ear</h1>\n<p>The "
         << (half == "tuning" ? "tuning" : "held-out")
         << " half of the real one-shots: each target, Korvane's match and the nearest factory sound (by the search's distance), "
            "rendered as the search hears them (mono, the Default kit's level and room). Spectrograms over the target's length and a "
            "quarter second more, 90 dB of range. Beside each: MFCC distance, log-spectral distance (dB), T30 error (%).</p>\n";

    // Counts targets across all instruments; the exit status depends on it.
    int written = 0;
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto inst = static_cast<kv::Inst>(k);
        const std::string id = kv::kitDefs()[static_cast<size_t>(k)].id;
        // Wrapping both sides in commas matches whole ids only: with insts "kick,chat" the list
        // becomes ",kick,chat," and an id "hat" looks for ",hat," and is not found.
        if (("," + insts + ",").find("," + id + ",") == std::string::npos)
            continue;
        const bool pitched = inst == kv::Inst::kick || inst == kv::Inst::tom;
        // The order of precedence is --evals, then the group's variable, then KORVANE_MATCH_EVALS,
        // then 4000 or 8000. For example, a snare run with only KORVANE_MATCH_EVALS=5000 set gets
        // 5000.
        int budget = evals > 0 ? evals
                               : envInt(pitched ? "KORVANE_MATCH_EVALS_PITCHED" : "KORVANE_MATCH_EVALS_OTHERS",
                                        envInt("KORVANE_MATCH_EVALS", pitched ? 4000 : 8000));
        page << "<h2>" << html(kv::kitDefs()[static_cast<size_t>(k)].label) << "</h2>\n<table>\n"
             << "<tr><th></th><th>target</th><th>match</th><th>nearest factory sound</th></tr>\n";
        int n = 0;
        // The real set is read again for each instrument. The soundfont directory comes from
        // KORVANE_MATCH_SOUNDFONT when that is set, else from KORVANE_REALSET_DIR.
        for (const auto& t : kvbench::realSet(kDrumkits, std::getenv("KORVANE_MATCH_SOUNDFONT") ? std::getenv("KORVANE_MATCH_SOUNDFONT") : KORVANE_REALSET_DIR))
        {
            // Any --half value other than "tuning" selects the held-out half. Once per targets are
            // shown, the remaining entries are skipped rather than the loop ended.
            if (t.inst != inst || t.heldOut != (half != "tuning") || (per > 0 && n >= per))
                continue;
            kvmatch::Target target;
            std::string error;
            // An unreadable target is reported and skipped; it takes no index, so file stems stay
            // contiguous.
            if (!kvmatch::readTarget(t.path, target, error))
            {
                std::fprintf(stderr, "korvane_listen: %s %s\n", t.path.c_str(), error.c_str());
                continue;
            }
            kvmatch::Settings s;
            s.inst = inst;
            // Both the search and the factory sound start from kitPresets()[0], so everything
            // outside the searched instrument's positions is the same in each.
            s.start = kv::presetParams(kv::kitPresets()[0]);
            s.seed = 1;
            s.maxEvaluations = budget;
            s.maxSeconds = 0.0;
            s.threads = envInt("KORVANE_MATCH_THREADS", 2);
            const auto r = kvmatch::match(target, s);
            const double rate = target.sampleRate;
            // This length is used both for the renders and for the spectrogram span; e.g. 24000
            // samples at 48000 Hz give 0.75 s.
            const double seconds = static_cast<double>(target.samples.size()) / rate + 0.25;
            // Only the nearest factory kit's positions for this instrument are laid over s.start.
            // std::max turns a negative r.factoryKit into kit 0.
            const auto factoryParams = kvmatch::applyPositions(
                s.start, inst, kvmatch::positionsOf(kv::presetParams(kv::kitPresets()[static_cast<size_t>(std::max(r.factoryKit, 0))]), inst));
            // Both renders use the search's noise seed, so they sound as the search heard them.
            // The target keeps its own length.
            const std::vector<std::pair<std::string, std::vector<float>>> sounds = {
                { "target", target.samples },
                { "match", kvmatch::renderMono(r.params, inst, rate, kvmatch::kSearchNoiseSeed, seconds) },
                { "factory", kvmatch::renderMono(factoryParams, inst, rate, kvmatch::kSearchNoiseSeed, seconds) },
            };
            // Stems come from the instrument id and the index only, e.g. "snare-2", so a sample's
            // name never reaches the file system.
            const std::string stem = id + "-" + std::to_string(n);
            page << "<tr><td><b>" << html(t.kit) << "</b><br>" << html(t.name) << "<br><small>" << r.evaluations << " evaluations</small></td>";
            for (const auto& [what, x] : sounds)
            {
                const std::string wav = stem + "-" + what + ".wav", png = stem + "-" + what + ".png";
                // Any failed write or sox run stops the whole run with status 1 before index.html
                // is written, so an existing index.html stays as it was.
                if (!writeWav(out + "/" + wav, x, rate) || !spectrogram(out + "/" + wav, out + "/" + png, seconds, what))
                {
                    std::fprintf(stderr, "korvane_listen: cannot write %s/%s (is sox installed?)\n", out.c_str(), wav.c_str());
                    return 1;
                }
                page << "<td><audio controls preload=\"auto\" src=\"" << wav << "\"></audio><img alt=\"" << what << " spectrogram\" src=\"" << png << "\">";
                // The target column has no measures, since each measure compares a sound with the
                // target.
                if (what != "target")
                {
                    const auto m = kvbench::measure(target.samples, x, rate);
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "<small>MFCC %.2f &middot; LSD %.1f dB &middot; T30 %.0f %%</small>", m.mfcc, m.lsd, m.decay);
                    page << buf;
                }
                page << "</td>";
            }
            page << "</tr>\n";
            ++n;
            ++written;
            std::fprintf(stderr, "korvane_listen: %s %d: %s\n", id.c_str(), n, t.name.c_str());
        }
        page << "</table>\n";
    }
    page << "</body></html>\n";
    // The page goes to a .part file first and is renamed into place, so index.html is only ever
    // replaced by a complete page.
    const std::string index = out + "/index.html", part = index + ".part";
    {
        std::ofstream f(part);
        f << page.str();
        if (!f.good())
            return 1;
    }
    if (std::rename(part.c_str(), index.c_str()) != 0)
        return 1;
    std::printf("%s: %d targets\n", index.c_str(), written);
    // A run that shows no target still writes the page but exits with 1.
    return written > 0 ? 0 : 1;
}
