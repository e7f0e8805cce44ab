// The thirteen development adjustments on RGBA pixels (a fixed per-pixel chain in 32-bit floats), their
// text form, and the automatic proposal from simple statistics of a preview.
#include "decoder/adjust.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vn {

RgbaImage apply_adjustments_rgba(const RgbaImage& image, const AdjustParams& a) {
    RgbaImage out = image;
    const float Hl = a.highlights / 100.0f, Sh = a.shadows / 100.0f, Wh = a.whites / 100.0f, Bk = a.blacks / 100.0f;
    const float Co = a.contrast / 100.0f, T = a.temperature / 100.0f, Ti = a.tint / 100.0f;
    const float Vi = a.vibrance / 100.0f, Sa = a.saturation / 100.0f, Tx = a.texture / 100.0f;
    const float Cl = a.clarity / 100.0f, Dh = a.dehaze / 100.0f;
    const float E = std::pow(2.0f, a.brightness);
    const float eps = 1.1920929e-7f;
    const float fc = 1.0f + 0.9f * Co;
    const bool do_contrast = std::fabs(fc - 1.0f) > eps;
    const float fs = 1.0f + Sa;
    const bool do_saturation = std::fabs(fs - 1.0f) > eps;
    const float fd = 1.0f + 0.6f * Dh;

    const std::size_t n = std::size_t(image.width) * image.height;
    std::uint8_t* p = out.pixels.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        float r = float(p[0]) * E * (1.0f + 0.3f * T);
        float g = float(p[1]) * E * (1.0f + 0.05f * T) * (1.0f + 0.1f * Ti);
        float b = float(p[2]) * E * (1.0f - 0.3f * T);
        const float L = (0.3f * r + 0.59f * g + 0.11f * b) / 255.0f;
        if (Hl != 0.0f) {
            const float d = Hl * 60.0f * std::max(0.0f, 2.0f * L - 1.0f);
            r += d, g += d, b += d;
        }
        if (Sh != 0.0f) {
            const float d = Sh * 60.0f * std::max(0.0f, 1.0f - 2.0f * L);
            r += d, g += d, b += d;
        }
        if (Wh != 0.0f) {
            const float d = Wh * 40.0f * std::clamp(4.0f * (L - 0.75f), 0.0f, 1.0f);
            r += d, g += d, b += d;
        }
        if (Bk != 0.0f) {
            const float d = Bk * 40.0f * std::clamp(4.0f * (0.25f - L), 0.0f, 1.0f);
            r += d, g += d, b += d;
        }
        if (do_contrast) {
            r = (r - 128.0f) * fc + 128.0f;
            g = (g - 128.0f) * fc + 128.0f;
            b = (b - 128.0f) * fc + 128.0f;
        }
        if (Cl != 0.0f) {
            const float Y = (0.3f * r + 0.59f * g + 0.11f * b) / 255.0f;
            const float m = 2.0f * Y - 1.0f;
            const float f = 1.0f + 1.5f * Cl * (1.0f - m * m);
            r = (r - 128.0f) * f + 128.0f;
            g = (g - 128.0f) * f + 128.0f;
            b = (b - 128.0f) * f + 128.0f;
        }
        if (Tx != 0.0f) {
            const float Y = (0.3f * r + 0.59f * g + 0.11f * b) / 255.0f;
            const float m = 2.0f * Y - 1.0f;
            const float f = 1.0f + 0.5f * Tx * (1.0f - m * m);
            r = (r - 128.0f) * f + 128.0f;
            g = (g - 128.0f) * f + 128.0f;
            b = (b - 128.0f) * f + 128.0f;
        }
        if (Dh != 0.0f) {
            r = (r - 128.0f) * fd + 128.0f;
            g = (g - 128.0f) * fd + 128.0f;
            b = (b - 128.0f) * fd + 128.0f;
        }
        if (do_saturation) {
            const float Y = 0.3f * r + 0.59f * g + 0.11f * b;
            r = Y + (r - Y) * fs;
            g = Y + (g - Y) * fs;
            b = Y + (b - Y) * fs;
        }
        if (Vi != 0.0f) {
            const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
            const float s = mx > 0.0f ? (mx - mn) / mx : 0.0f;
            const float Y = 0.3f * r + 0.59f * g + 0.11f * b;
            const float f = 1.0f + 0.8f * Vi * (1.0f - s);
            r = Y + (r - Y) * f;
            g = Y + (g - Y) * f;
            b = Y + (b - Y) * f;
        }
        // NaN (from extreme inputs) clamps to 0 here rather than to an undefined conversion.
        auto to8 = [](float v) -> unsigned {
            if (!(v > 0.0f)) return 0;
            if (v >= 255.0f) return 255;
            return static_cast<unsigned>(v);
        };
        unsigned cr = to8(r), cg = to8(g), cb = to8(b);
        const unsigned A = p[3];
        if (A == 0) {
            cr = cg = cb = 0;
        } else if (A != 255) {
            auto mul = [A](unsigned c) {
                const unsigned t = c * A + 128;
                return (t + (t >> 8)) >> 8;
            };
            cr = mul(cr), cg = mul(cg), cb = mul(cb);
        }
        p[0] = static_cast<std::uint8_t>(cr);
        p[1] = static_cast<std::uint8_t>(cg);
        p[2] = static_cast<std::uint8_t>(cb);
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
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    out += s;
}
}  // namespace

std::string format_adjust_params(const AdjustParams& a) {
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
    const std::uint64_t step = std::max<std::uint64_t>(1, n / 200000);
    const std::uint8_t* px = preview.pixels.data();
    for (std::uint64_t i = 0; i < n; i += step) {
        const std::uint8_t* p = px + i * 4;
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
    const int white = std::max(p995, std::min(255, p005 + 10));
    const float mid = (static_cast<float>(black) + static_cast<float>(white)) / 2.0f;
    const float div = static_cast<float>(std::max<std::uint64_t>(1, samples));
    const float mR = std::max(1.0f, static_cast<float>(sum_r) / div);
    const float mG = std::max(1.0f, static_cast<float>(sum_g) / div);
    const float mB = std::max(1.0f, static_cast<float>(sum_b) / div);
    const float grey = (mG + mR + mB) / 3.0f;

    AdjustParams a;
    a.brightness = mid > 0.0f ? std::clamp(7.0f - std::log2(mid), -1.0f, 1.0f) : 0.0f;
    a.highlights = p85 < 211 ? 0.0f : -std::min(40.0f, 25.0f * static_cast<float>(p85 - 210) / 45.0f);
    a.shadows = p15 > 59 ? 0.0f : std::min(60.0f, 30.0f * static_cast<float>(60 - p15) / 60.0f);
    a.whites = std::clamp(2.5f * static_cast<float>(255 - white), 0.0f, 100.0f);
    a.blacks = std::max(-100.0f, -2.5f * static_cast<float>(black));
    a.contrast = std::clamp(25.0f * static_cast<float>(black - white + 200) / 200.0f, 0.0f, 50.0f);
    const float rR = std::clamp(grey / mR, 0.5f, 2.0f), rB = std::clamp(grey / mB, 0.5f, 2.0f);
    a.temperature = std::clamp(0.5f * ((rR - 1.0f) / 0.003f + (1.0f - rB) / 0.003f), -100.0f, 100.0f);
    a.tint = std::clamp((std::clamp(grey / mG, 0.5f, 2.0f) - 1.0f) / 0.001f, -100.0f, 100.0f);
    a.vibrance = 15.0f;
    a.saturation = 10.0f;
    return a;
}

}  // namespace vn
