// The thirteen development adjustments on RGBA pixels (a fixed per-pixel chain in 32-bit floats), their
// text form, and the automatic proposal from simple statistics of a preview.
#include "decoder/adjust.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vn {

// Pixels go through the chain in blocks of 16, one step at a time over the block: the same float
// operations per pixel in the same order (so the same 8-bit results), in loops the compiler vectorises.
RgbaImage apply_adjustments_rgba(const RgbaImage& image, const AdjustParams& a) {
    // The copy supplies the size and the alpha values, and the chain then works in place on it. An
    // image with no pixels comes back as it is, since the block loop does not run.
    RgbaImage out = image;
    const float Hl = a.highlights / 100.0f, Sh = a.shadows / 100.0f, Wh = a.whites / 100.0f, Bk = a.blacks / 100.0f;
    const float Co = a.contrast / 100.0f, T = a.temperature / 100.0f, Ti = a.tint / 100.0f;
    const float Vi = a.vibrance / 100.0f, Sa = a.saturation / 100.0f, Tx = a.texture / 100.0f;
    const float Cl = a.clarity / 100.0f, Dh = a.dehaze / 100.0f;
    // Brightness counts in stops: +1 doubles the channel values and -1 halves them.
    const float E = std::pow(2.0f, a.brightness);
    const float eps = 1.1920929e-7f;
    // Temperature moves red and blue in opposite directions: at +100 the gains are 1.3 for red,
    // 1.05 for green and 0.7 for blue. Tint acts on green alone, by up to 10 percent at 100.
    const float wr = 1.0f + 0.3f * T, wg1 = 1.0f + 0.05f * T, wg2 = 1.0f + 0.1f * Ti, wb = 1.0f - 0.3f * T;
    const float hl = Hl * 60.0f, sh = Sh * 60.0f, wh = Wh * 40.0f, bk = Bk * 40.0f;
    const float fc = 1.0f + 0.9f * Co;
    const bool do_contrast = std::fabs(fc - 1.0f) > eps;
    const float cl = 1.5f * Cl, tx = 0.5f * Tx;
    const float fd = 1.0f + 0.6f * Dh;
    const float fs = 1.0f + Sa;
    const bool do_saturation = std::fabs(fs - 1.0f) > eps;
    const float vi = 0.8f * Vi;

    constexpr std::size_t B = 16;
    const std::size_t n = std::size_t(image.width) * image.height;
    std::uint8_t* px = out.pixels.data();
    for (std::size_t base = 0; base < n; base += B) {
        // The last block may be short: 20 pixels give one block of 16 and one of 4.
        const std::size_t m = std::min(B, n - base);
        std::uint8_t* p = px + base * 4;
        // The colour lanes start at zero because the steps below run over all 16, including those
        // a short block does not load.
        float r[B] = {}, g[B] = {}, b[B] = {}, L[B], d[B];
        for (std::size_t k = 0; k < m; ++k) r[k] = p[k * 4], g[k] = p[k * 4 + 1], b[k] = p[k * 4 + 2];
        // Exposure and white balance, then the luminance of the tone steps.
        for (std::size_t k = 0; k < B; ++k) {
            r[k] = r[k] * E * wr;
            g[k] = g[k] * E * wg1 * wg2;
            b[k] = b[k] * E * wb;
            // L is not updated by the four tone steps, so each picks its range from the same
            // luminance and an earlier one does not shift the range of a later one.
            L[k] = (0.3f * r[k] + 0.59f * g[k] + 0.11f * b[k]) / 255.0f;
        }
        // One offset for the three channels changes the lightness and keeps the differences
        // between them.
        auto add = [&] {
            for (std::size_t k = 0; k < B; ++k) r[k] += d[k], g[k] += d[k], b[k] += d[k];
        };
        auto scale_around_128 = [&](const float* f) {
            for (std::size_t k = 0; k < B; ++k) {
                r[k] = (r[k] - 128.0f) * f[k] + 128.0f;
                g[k] = (g[k] - 128.0f) * f[k] + 128.0f;
                b[k] = (b[k] - 128.0f) * f[k] + 128.0f;
            }
        };
        if (Hl != 0.0f) {
            // The weight is 0 up to mid-grey and grows from there: at L = 0.75 it is 0.5, so
            // highlights at -100 take 30 off each channel.
            for (std::size_t k = 0; k < B; ++k) d[k] = hl * std::max(0.0f, 2.0f * L[k] - 1.0f);
            add();
        }
        if (Sh != 0.0f) {
            // The mirror of the highlights: the weight is 1 at black and reaches 0 at mid-grey.
            for (std::size_t k = 0; k < B; ++k) d[k] = sh * std::max(0.0f, 1.0f - 2.0f * L[k]);
            add();
        }
        if (Wh != 0.0f) {
            // Whites touch only the top quarter and level off at L = 1: L = 0.875 gives 4 * 0.125
            // = 0.5, which adds 20 at +100.
            for (std::size_t k = 0; k < B; ++k) d[k] = wh * std::min(std::max(4.0f * (L[k] - 0.75f), 0.0f), 1.0f);
            add();
        }
        if (Bk != 0.0f) {
            for (std::size_t k = 0; k < B; ++k) d[k] = bk * std::min(std::max(4.0f * (0.25f - L[k]), 0.0f), 1.0f);
            add();
        }
        if (do_contrast) {
            // At +100 the factor is 1.9, so a value of 178 becomes 128 + 50 * 1.9 = 223.
            for (std::size_t k = 0; k < B; ++k) d[k] = fc;
            scale_around_128(d);
        }
        // Clarity, then texture: a factor from the current luminance, largest in the mid-tones.
        for (const auto& [on, c] : {std::pair(Cl != 0.0f, cl), std::pair(Tx != 0.0f, tx)}) {
            if (!on) continue;
            for (std::size_t k = 0; k < B; ++k) {
                // Luminance is measured again on each pass, so texture works from what clarity
                // produced.
                const float Y = (0.3f * r[k] + 0.59f * g[k] + 0.11f * b[k]) / 255.0f;
                const float mm = 2.0f * Y - 1.0f;
                // At mid-grey mm is 0 and the factor is 1 + c, 2.5 for clarity at 100; at Y = 0 or
                // Y = 1 it is 1 and the pixel stays as it was.
                d[k] = 1.0f + c * (1.0f - mm * mm);
            }
            scale_around_128(d);
        }
        if (Dh != 0.0f) {
            for (std::size_t k = 0; k < B; ++k) d[k] = fd;
            scale_around_128(d);
        }
        if (do_saturation) {
            // Each channel moves away from or towards the pixel's own luminance; saturation at
            // -100 makes the factor 0 and leaves grey.
            for (std::size_t k = 0; k < B; ++k) {
                const float Y = 0.3f * r[k] + 0.59f * g[k] + 0.11f * b[k];
                r[k] = Y + (r[k] - Y) * fs;
                g[k] = Y + (g[k] - Y) * fs;
                b[k] = Y + (b[k] - Y) * fs;
            }
        }
        if (Vi != 0.0f) {
            for (std::size_t k = 0; k < B; ++k) {
                const float mx = std::max(r[k], std::max(g[k], b[k])), mn = std::min(r[k], std::min(g[k], b[k]));
                // The test on mx avoids dividing by zero for a black pixel.
                const float s = mx > 0.0f ? (mx - mn) / mx : 0.0f;
                const float Y = 0.3f * r[k] + 0.59f * g[k] + 0.11f * b[k];
                // Dull pixels gain more than vivid ones: at vibrance 100, s = 0.25 gives 1 + 0.8 *
                // 0.75 = 1.6, while s = 1 gives 1.
                const float f = 1.0f + vi * (1.0f - s);
                r[k] = Y + (r[k] - Y) * f;
                g[k] = Y + (g[k] - Y) * f;
                b[k] = Y + (b[k] - Y) * f;
            }
        }
        // Clamp to 0..255 (NaN from extreme inputs gives 0) and truncate.
        std::uint32_t cr[B], cg[B], cb[B];
        for (std::size_t k = 0; k < B; ++k) {
            // The clamp must come before the cast, because converting a float outside the range of
            // the unsigned type is undefined.
            cr[k] = static_cast<std::uint32_t>(r[k] > 0.0f ? (r[k] < 255.0f ? r[k] : 255.0f) : 0.0f);
            cg[k] = static_cast<std::uint32_t>(g[k] > 0.0f ? (g[k] < 255.0f ? g[k] : 255.0f) : 0.0f);
            cb[k] = static_cast<std::uint32_t>(b[k] > 0.0f ? (b[k] < 255.0f ? b[k] : 255.0f) : 0.0f);
        }
        // Only the m loaded pixels are written back; the spare lanes of a short block would land
        // past the end of the buffer.
        for (std::size_t k = 0; k < m; ++k) {
            std::uint8_t* q = p + k * 4;
            const std::uint32_t A = q[3];
            // Colour is written multiplied by alpha, and alpha itself is left alone. Opaque pixels
            // skip the multiplication and fully transparent ones become zero.
            if (A == 255) {
                q[0] = static_cast<std::uint8_t>(cr[k]), q[1] = static_cast<std::uint8_t>(cg[k]), q[2] = static_cast<std::uint8_t>(cb[k]);
            } else if (A == 0) {
                q[0] = q[1] = q[2] = 0;
            } else {
                auto mul = [A](std::uint32_t c) {
                    // Divides by 255 with rounding, using shifts only: c = 200 and A = 128 give t
                    // = 25728, then (25728 + 100) >> 8 = 100, for an exact 100.39.
                    const std::uint32_t t = c * A + 128;
                    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
                };
                q[0] = mul(cr[k]), q[1] = mul(cg[k]), q[2] = mul(cb[k]);
            }
        }
    }
    return out;
}

namespace {
void append_float(std::string& out, float v) {
    char buf[64];
    // Shortest text that reads back as the same float, written without an exponent.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) {
        out += "NaN";
        return;
    }
    std::string s(buf, end);
    // A whole number gets a decimal part, so 5 reads "5.0"; infinities and NaN are left without
    // one.
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    out += s;
}
}  // namespace

std::string format_adjust_params(const AdjustParams& a) {
    // An adjustment left out of this list would give two different parameter sets the same text,
    // and so the same texture name.
    const std::array<std::pair<const char*, float>, 13> fields{{
        {"brightness", a.brightness}, {"highlights", a.highlights}, {"shadows", a.shadows}, {"whites", a.whites},
        {"blacks", a.blacks}, {"contrast", a.contrast}, {"temperature", a.temperature}, {"tint", a.tint},
        {"vibrance", a.vibrance}, {"saturation", a.saturation}, {"texture", a.texture}, {"clarity", a.clarity},
        {"dehaze", a.dehaze},
    }};
    std::string out = "AdjustParams { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i].first;
        out += ": ";
        append_float(out, fields[i].second);
    }
    out += " }";
    return out;
}

AdjustParams propose_auto_adjustments(const RgbaImage& preview) {
    const std::uint64_t n = std::uint64_t(preview.width) * preview.height;
    std::array<std::uint32_t, 256> counts{};
    std::uint64_t sum_r = 0, sum_g = 0, sum_b = 0, samples = 0;
    // Keeps the sample count below about 400,000 whatever the size: 2,000,000 pixels give a step
    // of 10 and 200,000 samples.
    const std::uint64_t step = std::max<std::uint64_t>(1, n / 200000);
    const std::uint8_t* px = preview.pixels.data();
    for (std::uint64_t i = 0; i < n; i += step) {
        const std::uint8_t* p = px + i * 4;
        // The weights add up to 100, so the index stays within 0..255.
        ++counts[(30u * p[0] + 59u * p[1] + 11u * p[2]) / 100u];
        sum_r += p[0], sum_g += p[1], sum_b += p[2];
        ++samples;
    }
    const double c = static_cast<double>(samples);
    const auto t005 = static_cast<std::uint64_t>(c * 0.005), t15 = static_cast<std::uint64_t>(c * 0.15);
    const auto t85 = static_cast<std::uint64_t>(c * 0.85), t995 = static_cast<std::uint64_t>(c * 0.995);
    int p005 = 0, p15 = 50, p85 = 200, p995 = 255;
    bool f005 = false, f15 = false, f85 = false;
    std::uint64_t running = 0;
    // Walks the cumulative count upwards; each flag holds the first level that reaches its
    // threshold.
    for (int v = 0; v < 256; ++v) {
        running += counts[v];
        if (!f005 && running >= t005) p005 = v, f005 = true;
        if (!f15 && running >= t15) p15 = v, f15 = true;
        if (!f85 && running >= t85) p85 = v, f85 = true;
        if (running >= t995) {
            p995 = v;
            break;
        }
    }
    const int black = p005;
    // Keeps white at least 10 levels above black, as far as 255 allows: a flat preview at 100
    // gives black 100 and white 110.
    const int white = std::max(p995, std::min(255, p005 + 10));
    const float mid = (static_cast<float>(black) + static_cast<float>(white)) / 2.0f;
    const float div = static_cast<float>(std::max<std::uint64_t>(1, samples));
    // The floor of 1 keeps the ratios below from dividing by zero when a channel is empty.
    const float mR = std::max(1.0f, static_cast<float>(sum_r) / div);
    const float mG = std::max(1.0f, static_cast<float>(sum_g) / div);
    const float mB = std::max(1.0f, static_cast<float>(sum_b) / div);
    const float grey = (mG + mR + mB) / 3.0f;

    AdjustParams a;
    // Stops needed to bring the midpoint to 128, at most one either way: a midpoint of 64 gives 7
    // - 6 = +1.
    a.brightness = mid > 0.0f ? std::clamp(7.0f - std::log2(mid), -1.0f, 1.0f) : 0.0f;
    // Starts once the 85th percentile passes 210 and reaches -25 at 255.
    a.highlights = p85 < 211 ? 0.0f : -std::min(40.0f, 25.0f * static_cast<float>(p85 - 210) / 45.0f);
    a.shadows = p15 > 59 ? 0.0f : std::min(60.0f, 30.0f * static_cast<float>(60 - p15) / 60.0f);
    // A white level of 235 gives 2.5 * 20 = 50. Blacks work the same way from the other end: a
    // black level of 20 gives -50.
    a.whites = std::clamp(2.5f * static_cast<float>(255 - white), 0.0f, 100.0f);
    a.blacks = std::max(-100.0f, -2.5f * static_cast<float>(black));
    // A spread of 200 levels or more needs no contrast; a spread of 100 gives 25 * 100 / 200 =
    // 12.5.
    a.contrast = std::clamp(25.0f * static_cast<float>(black - white + 200) / 200.0f, 0.0f, 50.0f);
    // Takes the average of the three channel means as neutral; each ratio is the gain that would
    // bring its channel there.
    const float rR = std::clamp(grey / mR, 0.5f, 2.0f), rB = std::clamp(grey / mB, 0.5f, 2.0f);
    // 0.003 is the red or blue gain per temperature unit in apply_adjustments_rgba, and 0.001
    // below is the tint's on green, so these must change together. Means of 100, 110 and 120 give
    // about 33.3 from red and 27.8 from blue, averaged to 30.6.
    a.temperature = std::clamp(0.5f * ((rR - 1.0f) / 0.003f + (1.0f - rB) / 0.003f), -100.0f, 100.0f);
    a.tint = std::clamp((std::clamp(grey / mG, 0.5f, 2.0f) - 1.0f) / 0.001f, -100.0f, 100.0f);
    a.vibrance = 15.0f;
    a.saturation = 10.0f;
    return a;
}

}  // namespace vn
