/*
 * Searches a cascade's windows as OpenCV's detectMultiScale lays them out, leaving each window's
 * test to a CascadeRows kernel. searchCascade picks the scales and shrinks the image to each of
 * them. It walks the window rows in strips of kStripRows. At each strip it moves the integral rows
 * still needed to the front of an IntegralRows buffer and extends them far enough for that strip's
 * windows. The kernel then judges one row of windows at a time, and accepted positions map back to
 * rectangles in the input. For each scale IntegralRows::start must come before startScale, and for
 * each strip keepFrom must come before extendTo.
 */
#include "imaging/engines/CascadeScan.h"
#include "imaging/engines/CascadeKernel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Window rows searched per strip of integral rows (even: a stride of 2
// starts each strip on a searched row).
constexpr int kStripRows = 32;

// One scale of a search: the image shrunk by `factor` to `size`, its windows
// `stride` pixels apart (in both directions).
struct Scale {
    float factor;
    cv::Size size;
    int stride;
};

// The scales OpenCV searches: every step while the window fits the image,
// those whose window lies within the sizes asked for, or else the one
// nearest to `minSize`.
std::vector<Scale> scalesOf(cv::Size image, cv::Size window, double step, cv::Size minSize, cv::Size maxSize)
{
    // A zero max size means no upper limit, so the image bounds it.
    if (maxSize.width == 0 || maxSize.height == 0)
        maxSize = image;
    std::vector<float> all;
    // Factors rise by step until the rounded window outgrows the image; window 24x24, step 1.1,
    // image 30x30 gives 1 (24), 1.1 (26), 1.21 (29), and 1.331 (32) stops.
    for (double factor = 1;; factor *= step) {
        const cv::Size w(cvRound(window.width * factor), cvRound(window.height * factor));
        if (w.width > image.width || w.height > image.height)
            break;
        all.push_back(float(factor));
    }
    std::vector<float> factors;
    for (float factor : all) {
        const cv::Size w(cvRound(window.width * factor), cvRound(window.height * factor));
        // Window sizes only grow, so the first one past maxSize ends the list; sizes below minSize
        // are skipped.
        if (w.width > maxSize.width || w.height > maxSize.height)
            break;
        if (w.width < minSize.width || w.height < minSize.height)
            continue;
        factors.push_back(factor);
    }
    // When no size lies in range, the window nearest minSize by squared distance is searched; the
    // strict < keeps the first on ties.
    if (factors.empty() && !all.empty()) {
        size_t nearest = 0;
        double best = 0.0;
        for (size_t i = 0; i < all.size(); ++i) {
            const cv::Size w(cvRound(window.width * all[i]), cvRound(window.height * all[i]));
            const double d = double((minSize.width - w.width) * (minSize.width - w.width)
                                    + (minSize.height - w.height) * (minSize.height - w.height));
            if (i == 0 || d < best) {
                best = d;
                nearest = i;
            }
        }
        factors.push_back(all[nearest]);
    }
    std::vector<Scale> scales;
    for (float factor : factors)
        scales.push_back({factor, cv::Size(cvRound(image.width / factor), cvRound(image.height / factor)),
                          factor >= 2 ? 1 : 2});
    return scales;
}

} // namespace

IntegralRows::IntegralRows(int width, int rows, bool squares)
    : m_capacity(rows)
    , m_elements(size_t(rows + 1) * size_t(strideFor(width + 1)) + 64)
    , m_sum(m_elements, 0u)
    , m_sq(squares ? m_elements : 0, 0u)
{
}

void IntegralRows::start(const uchar* pixels, size_t step, cv::Size size, bool split)
{
    m_pixels = pixels;
    m_step = step;
    m_size = size;
    m_columns = size.width + 1;
    m_rowStride = strideFor(m_columns);
    // Split rows put the ceil(columns/2) even columns first; with 101 columns, even x fill 0..50
    // and x = 7 sits at 51 + 3 = 54.
    m_oddStart = split ? (m_columns + 1) / 2 : 0;
    // Caches column(x) so the row loops take no branch per pixel.
    m_at.resize(size_t(m_columns));
    for (int x = 0; x < m_columns; ++x)
        m_at[size_t(x)] = column(x);
    // Row 0 is all zeros. Other values of an earlier scale stay until
    // overwritten: only lanes past a row's last window read them.
    std::fill_n(m_sum.begin(), m_rowStride, 0u);
    if (!m_sq.empty())
        std::fill_n(m_sq.begin(), m_rowStride, 0u);
    m_top = 0;
    m_last = 0;
}

void IntegralRows::extendTo(int last)
{
    last = std::min(last, m_size.height);
    CV_Assert(last - m_top < m_capacity);
    const size_t rs = size_t(m_rowStride);
    const bool squares = !m_sq.empty();
    // Integral row r sums pixel rows 0..r-1 as a running row sum plus the value above in the same
    // column; starting past m_last builds only missing rows.
    for (int r = m_last + 1; r <= last; ++r) {
        const uchar* line = m_pixels + size_t(r - 1) * m_step;
        const uint32_t* sumAbove = m_sum.data() + size_t(r - 1 - m_top) * rs;
        uint32_t* sumRow = m_sum.data() + size_t(r - m_top) * rs;
        sumRow[0] = 0;
        uint32_t s = 0;
        if (squares) {
            const uint32_t* sqAbove = m_sq.data() + size_t(r - 1 - m_top) * rs;
            uint32_t* sqRow = m_sq.data() + size_t(r - m_top) * rs;
            sqRow[0] = 0;
            uint32_t q = 0;
            for (int x = 0; x < m_size.width; ++x) {
                const uint32_t v = line[x];
                s += v;
                q += v * v;
                const int c = m_at[size_t(x) + 1];
                sumRow[c] = sumAbove[c] + s;
                sqRow[c] = sqAbove[c] + q;
            }
        } else {
            for (int x = 0; x < m_size.width; ++x) {
                s += line[x];
                const int c = m_at[size_t(x) + 1];
                sumRow[c] = sumAbove[c] + s;
            }
        }
    }
    // max keeps m_last when a shorter request comes in, so built rows are never forgotten.
    m_last = std::max(m_last, last);
}

void IntegralRows::keepFrom(int first)
{
    if (first == m_top)
        return;
    const size_t rs = size_t(m_rowStride);
    // first must lie between top and m_last + 1; memmove because the source and destination ranges
    // can overlap.
    const size_t rows = size_t(m_last - first + 1);
    std::memmove(m_sum.data(), m_sum.data() + size_t(first - m_top) * rs, rows * rs * sizeof(uint32_t));
    if (!m_sq.empty())
        std::memmove(m_sq.data(), m_sq.data() + size_t(first - m_top) * rs, rows * rs * sizeof(uint32_t));
    m_top = first;
}

void searchCascade(const cv::Mat& image, cv::Size window, double step, cv::Size minSize, cv::Size maxSize,
                   bool squares, CascadeRows* kernel, std::vector<cv::Rect>* windows)
{
    // Cleared first, so every early return leaves no windows.
    windows->clear();
    CV_Assert(step > 1 && image.type() == CV_8UC1);
    const cv::Size imageSize = image.size();
    if (imageSize.width < window.width || imageSize.height < window.height)
        return;
    const std::vector<Scale> scales = scalesOf(imageSize, window, step, minSize, maxSize);
    if (scales.empty())
        return;

    // Buffers for the largest scale serve every scale.
    IntegralRows integral(scales.front().size.width, kStripRows + window.height + 1, squares);
    std::unique_ptr<uchar[]> shrunk(new uchar[size_t(scales.front().size.area())]);
    std::vector<int> accepted;

    // OpenCV splits each scale's rows into as many stripes as its first
    // scale has 32-column blocks; a last row that no stripe reaches is not searched.
    auto workingSize = [&](const Scale& s) {
        // Window positions per axis: a 100-wide scale and a 24-wide window give 77, and zero when
        // the window does not fit.
        return cv::Size(std::max(s.size.width + 1 - window.width, 0), std::max(s.size.height + 1 - window.height, 0));
    };
    const int stripes = cvCeil(workingSize(scales.front()).width / 32.);
    const cv::Rect imageRect(0, 0, imageSize.width, imageSize.height);

    for (const Scale& s : scales) {
        const cv::Size work = workingSize(s);
        // Rows per stripe in whole strides; with one stripe, work height 77 and stride 2 this
        // gives 38 × 2 = 76 rows, so the position at y = 76 is never searched.
        const int stripeRows = std::max((work.height / s.stride + stripes - 1) / std::max(stripes, 1), 1) * s.stride;
        const int rows = std::min(stripes * stripeRows, work.height);
        const int columns = (work.width + s.stride - 1) / s.stride;
        if (rows <= 0 || columns <= 0)
            continue;
        const uchar* pixels = image.data;
        size_t pixelStep = image.step;
        // The factor-1 scale reads the input in place; the others are resized into the shared
        // buffer.
        if (s.size != imageSize) {
            cv::Mat small(s.size, CV_8UC1, shrunk.get());
            cv::resize(image, small, s.size, 1. / s.factor, 1. / s.factor, cv::INTER_LINEAR_EXACT);
            pixels = shrunk.get();
            pixelStep = small.step;
        }
        integral.start(pixels, pixelStep, s.size, s.stride == 2);
        kernel->startScale(integral);

        const cv::Size winSize(cvRound(window.width * s.factor), cvRound(window.height * s.factor));
        for (int y = 0; y < rows; y += s.stride) {
            // kStripRows is even, so y reaches each multiple of it with either stride.
            if (y % kStripRows == 0) {
                integral.keepFrom(y);
                integral.extendTo(std::min(y + kStripRows, rows) - 1 + window.height);
            }
            accepted.clear();
            // The row's first integral value sits at buffer row y - top.
            kernel->searchRow((y - integral.top()) * integral.rowStride(), columns, &accepted);
            for (int p : accepted) {
                // Positions count in strides; x, y and the window size scale back by factor, and
                // the clip to the image drops empty results.
                const int x = p * s.stride;
                const cv::Rect r = cv::Rect(cvRound(x * s.factor), cvRound(y * s.factor), winSize.width, winSize.height)
                    & imageRect;
                if (r.area() > 0)
                    windows->push_back(r);
            }
        }
    }
}

bool CascadeKernel::hasVectorKernel()
{
    // Tested once per process with the GCC/Clang builtin.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Walks lanes left to right: a lane that fails the first stage sets skip, and the next lane is
// dropped whatever its bits. With judged 0b1111, passed 0b0110 and 4 lanes, lane 0 fails, lane 1
// is dropped, lane 2 lives and lane 3 fails. The result is 0b0100, with skip still set for the
// next block.
int firstStageSurvivors(int judged, int passed, int lanes, bool* skip)
{
    int live = 0;
    for (int i = 0; i < lanes; ++i) {
        if (*skip) {
            *skip = false;
            continue;
        }
        if (!(judged >> i & 1))
            continue;
        if (passed >> i & 1)
            live |= 1 << i;
        else
            *skip = true;
    }
    return live;
}

// Bit i of live becomes position first + i, in lane order.
void appendLanes(int live, int first, int lanes, std::vector<int>* accepted)
{
    for (int i = 0; i < lanes; ++i) {
        if (live >> i & 1)
            accepted->push_back(first + i);
    }
}
