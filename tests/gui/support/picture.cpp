/*
 * Measures screenshots loaded with gdk-pixbuf by comparing pixel colours through the
 * relative-luminance contrast ratio. Every public function loads its files afresh and returns
 * nullopt when a load fails or the box does not fit. It then scans the box pixel by pixel, packing
 * each pixel into 0xRRGGBB through rgb, which drops alpha.
 */
#include "gui/support/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace veltrin::testing {

namespace {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

Pixbuf load(const std::filesystem::path& file) {
    // The error pointer is null, so a failed load just gives an empty Pixbuf.
    return Pixbuf(gdk_pixbuf_new_from_file(file.c_str(), nullptr), g_object_unref);
}

bool contains(const GdkPixbuf* picture, PixelBox box) {
    // Rejects empty or negative boxes and any box that runs past an edge; for example, x 1000 with
    // width 30 on a 1024-wide picture fails because 1030 > 1024.
    return box.x >= 0 && box.y >= 0 && box.width > 0 && box.height > 0 &&
           box.x + box.width <= gdk_pixbuf_get_width(picture) &&
           box.y + box.height <= gdk_pixbuf_get_height(picture);
}

const guchar* pixel(const GdkPixbuf* picture, int x, int y) {
    // Rows are stepped by rowstride, which can exceed width × channels because of row padding.
    return gdk_pixbuf_read_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
           x * gdk_pixbuf_get_n_channels(picture);
}

unsigned rgb(const guchar* at) {
    // Bytes 0x12, 0x34, 0x56 pack to 0x123456.
    return (unsigned{at[0]} << 16) | (unsigned{at[1]} << 8) | unsigned{at[2]};
}

// Relative luminance of an sRGB colour, as contrast ratios are defined on it.
double luminance(unsigned colour) {
    const auto channel = [](unsigned value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // White gives 1.0 and black gives 0.
    return 0.2126 * channel((colour >> 16) & 0xff) + 0.7152 * channel((colour >> 8) & 0xff) +
           0.0722 * channel(colour & 0xff);
}

}  // namespace

double contrast_ratio(unsigned a, unsigned b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Adding 0.05 to each side keeps black from dividing by zero: white against black gives 1.05 /
    // 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<TextContrast> text_contrast(const std::filesystem::path& file, PixelBox box) {
    const Pixbuf picture = load(file);
    if (!picture || !contains(picture.get(), box))
        return std::nullopt;
    std::map<unsigned, int> counts;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x)
            ++counts[rgb(pixel(picture.get(), x, y))];
    }
    // On a tie, max_element keeps the first entry, and the map is ordered, so the lowest packed
    // colour wins.
    const auto commonest =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    TextContrast found;
    found.background = commonest->first;
    // For example, 80 pixels of a colour in a 10×10 box gives a share of 0.8.
    found.background_share = double(commonest->second) / (box.width * box.height);
    // Text starts as the background with ratio 1, so a one-colour box reports text equal to
    // background and ratio 1.
    found.text = found.background;
    for (const auto& [colour, count] : counts) {
        const double ratio = contrast_ratio(colour, found.background);
        // A single pixel is enough to become the text colour. The strict comparison keeps the
        // lowest packed colour among equal ratios.
        if (ratio > found.ratio) {
            found.ratio = ratio;
            found.text = colour;
        }
    }
    return found;
}

std::optional<int> pixels_apart(const std::filesystem::path& file, PixelBox box, unsigned colour,
                                double min_ratio, double max_ratio) {
    const Pixbuf picture = load(file);
    if (!picture || !contains(picture.get(), box))
        return std::nullopt;
    int apart = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double ratio = contrast_ratio(rgb(pixel(picture.get(), x, y)), colour);
            // The range is half-open: a ratio equal to max_ratio is not counted.
            if (ratio >= min_ratio && ratio < max_ratio)
                ++apart;
        }
    }
    return apart;
}

std::optional<int> changed_pixels(const std::filesystem::path& first,
                                  const std::filesystem::path& second, PixelBox box,
                                  double min_ratio) {
    const Pixbuf a = load(first);
    const Pixbuf b = load(second);
    if (!a || !b || !contains(a.get(), box) || !contains(b.get(), box))
        return std::nullopt;
    int changed = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            // The ratio is symmetric, so the order of the two pictures does not matter; a
            // min_ratio of 1 counts every pixel.
            if (contrast_ratio(rgb(pixel(a.get(), x, y)), rgb(pixel(b.get(), x, y))) >= min_ratio)
                ++changed;
        }
    }
    return changed;
}

std::optional<PixelBox> bounds_apart_from(const std::filesystem::path& file, unsigned colour) {
    const Pixbuf picture = load(file);
    if (!picture)
        return std::nullopt;
    const int width = gdk_pixbuf_get_width(picture.get());
    const int height = gdk_pixbuf_get_height(picture.get());
    // The bounds start inverted so the first differing pixel sets all four; right staying -1 means
    // none was found.
    int left = width;
    int top = height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (rgb(pixel(picture.get(), x, y)) == colour)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return std::nullopt;
    // Edges are inclusive, hence the +1: left 10 and right 19 give width 10.
    return PixelBox{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace veltrin::testing
