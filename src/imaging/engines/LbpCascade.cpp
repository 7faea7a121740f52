#include "imaging/engines/LbpCascade.h"
#include "imaging/engines/CascadeScan.h"

#include <immintrin.h>

#include <cstdint>
#include <string>

// This file is built with -ffp-contract=off, as the stage sums must round
// as OpenCV's do.

struct LbpCascade::Model {
    // A stump: the leaf `left` when the feature's code is in `subset`, else `right`.
    struct Stump {
        int feature;
        float left;
        float right;
        uint32_t subset[8];
    };
    struct Stage {
        int firstStump;
        int stumps;
        float threshold;
    };
    cv::Size window;
    std::vector<cv::Rect> features; // the top-left block of each 3x3 grid
    std::vector<Stump> stumps;
    std::vector<Stage> stages;
};

namespace {

using Model = LbpCascade::Model;

bool readModel(const cv::FileNode& root, Model* m)
{
    if (root.empty() || (std::string)root["stageType"] != "BOOST" || (std::string)root["featureType"] != "LBP")
        return false;
    m->window = cv::Size((int)root["width"], (int)root["height"]);
    if (m->window.width <= 0 || m->window.height <= 0)
        return false;
    const cv::FileNode params = root["featureParams"];
    if (params.empty() || (int)params["maxCatCount"] != 256)
        return false;
    const cv::FileNode stages = root["stages"];
    if (stages.empty())
        return false;
    for (cv::FileNodeIterator it = stages.begin(); it != stages.end(); ++it) {
        const cv::FileNode weak = (*it)["weakClassifiers"];
        if (weak.empty())
            return false;
        // As OpenCV reads it: a hair below the trained threshold.
        m->stages.push_back({int(m->stumps.size()), int(weak.size()), (float)(*it)["stageThreshold"] - 1e-5f});
        for (cv::FileNodeIterator w = weak.begin(); w != weak.end(); ++w) {
            const cv::FileNode internal = (*w)["internalNodes"];
            const cv::FileNode leaves = (*w)["leafValues"];
            // left, right, feature and eight words of subset: one node.
            if (internal.size() != 11 || leaves.size() != 2)
                return false;
            Model::Stump stump;
            cv::FileNodeIterator n = internal.begin();
            ++n;
            ++n; // a stump's children are its two leaves, whatever it names
            stump.feature = (int)*n;
            ++n;
            for (uint32_t& word : stump.subset) {
                word = uint32_t((int)*n);
                ++n;
            }
            cv::FileNodeIterator l = leaves.begin();
            stump.left = (float)*l;
            ++l;
            stump.right = (float)*l;
            m->stumps.push_back(stump);
        }
    }
    const cv::FileNode features = root["features"];
    if (features.empty())
        return false;
    const cv::Rect inside(0, 0, m->window.width, m->window.height);
    for (cv::FileNodeIterator it = features.begin(); it != features.end(); ++it) {
        const cv::FileNode rect = (*it)["rect"];
        if (rect.size() != 4)
            return false;
        cv::Rect r;
        cv::FileNodeIterator v = rect.begin();
        v >> r.x >> r.y >> r.width >> r.height;
        if (r.width <= 0 || r.height <= 0 || (cv::Rect(r.x, r.y, 3 * r.width, 3 * r.height) & inside)
                != cv::Rect(r.x, r.y, 3 * r.width, 3 * r.height))
            return false;
        m->features.push_back(r);
    }
    for (const Model::Stump& s : m->stumps) {
        if (s.feature < 0 || s.feature >= int(m->features.size()))
            return false;
    }
    return true;
}

// Offsets, from a window's top-left value, of the 4x4 corners of a
// feature's 3x3 blocks, row by row.
struct GridOffsets {
    int corner[16];
};

// What a row search needs of one scale.
struct ScaleView {
    const Model* model;
    const uint32_t* sum;
    const GridOffsets* offsets;
};

// ---- One window at a time ---------------------------------------------------

inline int32_t blockSum(const uint32_t* p, const int* c, int i)
{
    // Block i of the 3x3 grid: corners i, i+1, i+4, i+5 counted in the 4x4 grid.
    const int k = i / 3 * 4 + i % 3;
    return int32_t(p[c[k]] - p[c[k + 1]] - p[c[k + 4]] + p[c[k + 5]]);
}

// The feature's code: a bit per outer block not darker than the centre,
// clockwise from the top-left block down to bit 0 at the middle left.
inline int scalarCode(const uint32_t* p, const GridOffsets& o)
{
    static const int kBlocks[8] = {0, 1, 2, 5, 8, 7, 6, 3};
    const int32_t centre = blockSum(p, o.corner, 4);
    int code = 0;
    for (int b = 0; b < 8; ++b)
        code |= (blockSum(p, o.corner, kBlocks[b]) >= centre) << (7 - b);
    return code;
}

// 1 when the window passes every stage, else minus the stage that rejects it.
int scalarStages(const ScaleView& v, int base)
{
    const Model& m = *v.model;
    const uint32_t* p = v.sum + base;
    for (int si = 0; si < int(m.stages.size()); ++si) {
        const Model::Stage& stage = m.stages[size_t(si)];
        double sum = 0;
        for (int i = stage.firstStump; i < stage.firstStump + stage.stumps; ++i) {
            const Model::Stump& s = m.stumps[size_t(i)];
            const int c = scalarCode(p, v.offsets[s.feature]);
            sum += (s.subset[c >> 5] >> (c & 31) & 1) ? s.left : s.right;
        }
        if (sum < stage.threshold)
            return -si;
    }
    return 1;
}

void scalarRow(const ScaleView& v, int rowBase, int count, std::vector<int>* accepted)
{
    scalarRowOf(count, accepted, [&](int p) { return scalarStages(v, rowBase + p); });
}

// ---- Eight windows at a time ------------------------------------------------

#pragma GCC push_options
#pragma GCC target("avx2")

inline __m256i loadEight(const uint32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The lanes of eight neighbouring windows, the first at `p`, that pass `stage`.
inline int vectorStage(const ScaleView& v, const uint32_t* p, const Model::Stage& stage)
{
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    for (int i = stage.firstStump; i < stage.firstStump + stage.stumps; ++i) {
        const Model::Stump& s = v.model->stumps[size_t(i)];
        const int* c = v.offsets[s.feature].corner;
        __m256i row[2][4];
        for (int x = 0; x < 4; ++x)
            row[0][x] = loadEight(p + c[x]);
        __m256i block[9];
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x)
                row[(y + 1) & 1][x] = loadEight(p + c[(y + 1) * 4 + x]);
            // Differences of the rows above and below the blocks' band.
            __m256i band[4];
            for (int x = 0; x < 4; ++x)
                band[x] = _mm256_sub_epi32(row[(y + 1) & 1][x], row[y & 1][x]);
            for (int x = 0; x < 3; ++x)
                block[y * 3 + x] = _mm256_sub_epi32(band[x + 1], band[x]);
        }
        static const int kBlocks[8] = {0, 1, 2, 5, 8, 7, 6, 3};
        __m256i code = _mm256_setzero_si256();
        for (int b = 0; b < 8; ++b) {
            // Not darker than the centre: the centre is not greater.
            const __m256i darker = _mm256_cmpgt_epi32(block[4], block[kBlocks[b]]);
            code = _mm256_or_si256(code, _mm256_andnot_si256(darker, _mm256_set1_epi32(1 << (7 - b))));
        }
        const __m256i subset = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.subset));
        const __m256i word = _mm256_permutevar8x32_epi32(subset, _mm256_srli_epi32(code, 5));
        const __m256i bit = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(code, _mm256_set1_epi32(31))),
                                             _mm256_set1_epi32(1));
        const __m256 in = _mm256_castsi256_ps(_mm256_cmpeq_epi32(bit, _mm256_set1_epi32(1)));
        const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(s.right), _mm256_set1_ps(s.left), in);
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
    }
    const __m256d threshold = _mm256_set1_pd(double(stage.threshold));
    return _mm256_movemask_pd(_mm256_cmp_pd(low, threshold, _CMP_NLT_UQ))
        | (_mm256_movemask_pd(_mm256_cmp_pd(high, threshold, _CMP_NLT_UQ)) << 4);
}

// Windows of a row eight neighbours per block through every stage.
void vectorRow(const ScaleView& v, int rowBase, int count, std::vector<int>* accepted)
{
    const Model& m = *v.model;
    const int stages = int(m.stages.size());
    bool skip = false;
    for (int p0 = 0; p0 < count; p0 += 8) {
        const uint32_t* p = v.sum + rowBase + p0;
        const int lanes = std::min(8, count - p0);
        const int passed = vectorStage(v, p, m.stages[0]);
        // A window rejected by the first stage spares its right neighbour,
        // which may be the next block's first.
        int live = firstStageSurvivors(0xff, passed, lanes, &skip);
        for (int si = 1; si < stages && live != 0; ++si)
            live &= vectorStage(v, p, m.stages[size_t(si)]);
        appendLanes(live, p0, lanes, accepted);
    }
}

#pragma GCC pop_options

// Our kernel's rows of one search.
class LbpRows : public ViewRows<ScaleView> {
public:
    LbpRows(const Model& m, bool vector)
        : ViewRows(vector ? vectorRow : scalarRow)
        , m_model(m)
        , m_offsets(m.features.size())
    {
    }

    void startScale(const IntegralRows& integral) override
    {
        for (size_t f = 0; f < m_model.features.size(); ++f) {
            const cv::Rect& r = m_model.features[f];
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x)
                    m_offsets[f].corner[y * 4 + x] = integral.offset(r.x + x * r.width, r.y + y * r.height);
            }
        }
        m_view = ScaleView{&m_model, integral.sum(), m_offsets.data()};
    }

private:
    const Model& m_model;
    std::vector<GridOffsets> m_offsets;
};

} // namespace

bool LbpCascade::read(const cv::FileNode& root)
{
    return readWith<Model>(root, readModel);
}

void LbpCascade::detect(const cv::Mat& image, std::vector<cv::Rect>* windows, double step, cv::Size minSize,
                        cv::Size maxSize, Kernel kernel) const
{
    windows->clear();
    CV_Assert(!empty());
    const Model& m = model<Model>();
    LbpRows rows(m, kernel == Kernel::Best && hasVectorKernel());
    searchCascade(image, m.window, step, minSize, maxSize, false, &rows, windows);
}
