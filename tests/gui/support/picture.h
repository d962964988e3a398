#pragma once
// Reads what a screenshot shows: how well text stands out from the box it is drawn in, and how
// much two pictures of the same spot differ, and where a window stands on a screen.

#include <filesystem>
#include <optional>

namespace veltrin::testing {

// A rectangle of the picture in its own pixels.
struct PixelBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct TextContrast {
    // The commonest colour in the box (the drawn background) and its pixel share.
    unsigned background = 0;  // 0xRRGGBB
    double background_share = 0;
    // The colour that stands out most from it (the text's strokes), and the contrast ratio of the
    // two by relative luminance, from 1 to 21.
    unsigned text = 0;
    double ratio = 1;
};

// The contrast ratio of two colours (0xRRGGBB) by relative luminance, from 1 to 21.
double contrast_ratio(unsigned a, unsigned b);

// None when the picture cannot be read or the box is not inside it.
std::optional<TextContrast> text_contrast(const std::filesystem::path& picture, PixelBox box);

// The number of pixels in the box whose contrast ratio with `colour` is at least `min_ratio` and
// below `max_ratio`; none when the picture cannot be read or the box is not inside it.
std::optional<int> pixels_apart(const std::filesystem::path& picture, PixelBox box, unsigned colour,
                                double min_ratio, double max_ratio);

// The number of pixels in the box whose colours in the two pictures have a contrast ratio of at
// least `min_ratio` with each other; none when either cannot be read or the box is not in both.
std::optional<int> changed_pixels(const std::filesystem::path& first,
                                  const std::filesystem::path& second, PixelBox box,
                                  double min_ratio);

// The smallest box that holds every pixel of another colour than `colour` (a window on a screen of
// that colour); none when the picture cannot be read or is all that colour.
std::optional<PixelBox> bounds_apart_from(const std::filesystem::path& picture, unsigned colour);

}  // namespace veltrin::testing
