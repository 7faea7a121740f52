// The search every cascade kernel shares: OpenCV's scales, per-scale images, integral strips and window steps.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// The integral images of one scale (sums, and when asked sums of squares
// modulo 2^32 as OpenCV's 32-bit ones hold them), a strip of rows at a time:
// integral row r sits at buffer row r - top. A strip stays in the caches
// while its windows are searched, and the buffers are a few rows, not the
// image. With a stride of 2 each row holds its even columns, then its odd
// ones: windows two pixels apart then read neighbouring values.
class IntegralRows {
public:
    // Buffers for strips of `rows` integral rows of images up to `width`
    // pixels wide, with room for the vector kernels to read a little past the
    // last row.
    IntegralRows(int width, int rows, bool squares);

    void start(const uchar* pixels, size_t step, cv::Size size, bool split);
    // Integral rows up to `last`, which must fit the buffers from `top`.
    void extendTo(int last);
    // Moves the rows from `first` on to the buffers' start.
    void keepFrom(int first);

    const uint32_t* sum() const { return m_sum.data(); }
    const uint32_t* sq() const { return m_sq.data(); }
    int rowStride() const { return m_rowStride; }
    int top() const { return m_top; }
    int column(int x) const { return m_oddStart == 0 ? x : ((x & 1) ? m_oddStart + x / 2 : x / 2); }
    int offset(int x, int y) const { return y * m_rowStride + column(x); }

private:
    static int strideFor(int columns) { return (columns + 15) / 16 * 16; }

    int m_capacity;
    size_t m_elements;
    std::vector<uint32_t> m_sum;
    std::vector<uint32_t> m_sq; // empty without squares
    std::vector<int> m_at;
    const uchar* m_pixels = nullptr;
    size_t m_step = 0;
    cv::Size m_size;
    int m_columns = 0;
    int m_rowStride = 0;
    int m_oddStart = 0; // where the odd columns start; 0: not split
    int m_top = 0;
    int m_last = 0;
};

// What a kernel does with the search's scales and rows.
class CascadeRows {
public:
    virtual ~CascadeRows() = default;
    // A new scale's integral images: where the kernel's features now read.
    virtual void startScale(const IntegralRows& integral) = 0;
    // The positions of one row (`count` windows from integral value
    // `rowBase`, one stride apart) that the cascade accepts.
    virtual void searchRow(int rowBase, int count, std::vector<int>* accepted) = 0;
};

// The rows of a kernel that searches each scale through a `View` of it,
// with one window at a time or several, as chosen when made.
template<class View>
class ViewRows : public CascadeRows {
public:
    using Row = void (*)(const View& view, int rowBase, int count, std::vector<int>* accepted);

    explicit ViewRows(Row row)
        : m_row(row)
    {
    }

    void searchRow(int rowBase, int count, std::vector<int>* accepted) override
    {
        m_row(m_view, rowBase, count, accepted);
    }

protected:
    View m_view{};

private:
    Row m_row;
};

// OpenCV's detectMultiScale (without grouping) for a cascade of `window`,
// its windows judged by `rows`.
void searchCascade(const cv::Mat& image, cv::Size window, double step, cv::Size minSize, cv::Size maxSize,
                   bool squares, CascadeRows* rows, std::vector<cv::Rect>* windows);

// One row a window at a time: `result(p)` is 1 when the window at position
// p passes every stage, 0 when the first stage rejects it, else below 0. A
// window rejected by the first stage spares its right neighbour the test,
// as OpenCV does.
template<class Result>
void scalarRowOf(int count, std::vector<int>* accepted, Result&& result)
{
    for (int p = 0; p < count; ++p) {
        const int r = result(p);
        if (r > 0)
            accepted->push_back(p);
        if (r == 0)
            ++p;
    }
}

// The lanes of a block of `lanes` neighbouring windows left to the later
// stages: those `judged` that pass the first stage, less those spared by a
// left neighbour the first stage rejected (`skip` carries that from block
// to block).
int firstStageSurvivors(int judged, int passed, int lanes, bool* skip);

// Appends the positions of a block's `live` lanes, the first at `first`.
void appendLanes(int live, int first, int lanes, std::vector<int>* accepted);
