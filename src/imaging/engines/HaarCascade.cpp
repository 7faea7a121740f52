#include "imaging/engines/HaarCascade.h"
#include "imaging/engines/CascadeScan.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

// This file is built with -ffp-contract=off: a multiply and an add fused
// into one rounding would move feature values and sums off OpenCV's, and
// with them which windows pass.

struct HaarCascade::Model {
    struct Feature {
        cv::Rect rect[3];
        float weight[3] = {0.f, 0.f, 0.f};
    };
    // A child above 0 is a node of the same tree; 0 or below, leaf -child.
    struct Node {
        int feature;
        float threshold;
        int left;
        int right;
    };
    struct Tree {
        int firstNode;
        int nodes;
        int firstLeaf;
    };
    struct Stage {
        int firstTree;
        int trees;
        float threshold;
    };
    cv::Size window;
    std::vector<Feature> features;
    std::vector<Node> nodes;
    std::vector<float> leaves;
    std::vector<Tree> trees;
    std::vector<Stage> stages;
    int maxNodes = 0;
};

namespace {

using Model = HaarCascade::Model;

// The vector kernel walks a tree with one lane mask per node.
constexpr int kMaxVectorNodes = 16;
bool readModel(const cv::FileNode& root, Model* m)
{
    if (root.empty() || (std::string)root["stageType"] != "BOOST" || (std::string)root["featureType"] != "HAAR")
        return false;
    m->window = cv::Size((int)root["width"], (int)root["height"]);
    if (m->window.width <= 2 || m->window.height <= 2)
        return false;
    const cv::FileNode params = root["featureParams"];
    if (params.empty() || (int)params["maxCatCount"] != 0)
        return false; // categorical features: not a Haar cascade of ours
    const cv::FileNode stages = root["stages"];
    if (stages.empty())
        return false;
    for (cv::FileNodeIterator it = stages.begin(); it != stages.end(); ++it) {
        const cv::FileNode stage = *it;
        const cv::FileNode weak = stage["weakClassifiers"];
        if (weak.empty())
            return false;
        // As OpenCV reads it: a hair below the trained threshold.
        m->stages.push_back({int(m->trees.size()), int(weak.size()), (float)stage["stageThreshold"] - 1e-5f});
        for (cv::FileNodeIterator w = weak.begin(); w != weak.end(); ++w) {
            const cv::FileNode internal = (*w)["internalNodes"];
            const cv::FileNode leaves = (*w)["leafValues"];
            if (internal.empty() || leaves.empty() || internal.size() % 4 != 0)
                return false;
            const int nodes = int(internal.size() / 4);
            if (int(leaves.size()) != nodes + 1)
                return false;
            m->trees.push_back({int(m->nodes.size()), nodes, int(m->leaves.size())});
            m->maxNodes = std::max(m->maxNodes, nodes);
            cv::FileNodeIterator n = internal.begin();
            for (int k = 0; k < nodes; ++k) {
                Model::Node node;
                node.left = (int)*n;
                ++n;
                node.right = (int)*n;
                ++n;
                node.feature = (int)*n;
                ++n;
                node.threshold = (float)*n;
                ++n;
                // Children come after their parent (the vector kernel walks
                // the tree in node order), leaves within the tree.
                for (int child : {node.left, node.right}) {
                    if ((child > 0 && (child <= k || child >= nodes)) || (child <= 0 && -child > nodes))
                        return false;
                }
                m->nodes.push_back(node);
            }
            for (cv::FileNodeIterator l = leaves.begin(); l != leaves.end(); ++l)
                m->leaves.push_back((float)*l);
        }
    }
    const cv::FileNode features = root["features"];
    if (features.empty())
        return false;
    const cv::Rect inside(0, 0, m->window.width, m->window.height);
    for (cv::FileNodeIterator it = features.begin(); it != features.end(); ++it) {
        const cv::FileNode f = *it;
        if ((int)f["tilted"] != 0)
            return false; // no face cascade we ship has any
        const cv::FileNode rects = f["rects"];
        if (rects.empty() || rects.size() > 3)
            return false;
        Model::Feature feature;
        int ri = 0;
        for (cv::FileNodeIterator r = rects.begin(); r != rects.end(); ++r, ++ri) {
            const cv::FileNode values = *r;
            if (values.size() != 5)
                return false;
            cv::FileNodeIterator v = values.begin();
            cv::Rect& rect = feature.rect[ri];
            v >> rect.x >> rect.y >> rect.width >> rect.height >> feature.weight[ri];
            if (rect.width < 0 || rect.height < 0 || (rect & inside) != rect)
                return false;
        }
        m->features.push_back(feature);
    }
    for (Model::Node& node : m->nodes) {
        if (node.feature < 0 || node.feature >= int(m->features.size()))
            return false;
        // Stumps: OpenCV takes the first leaf below the threshold, the
        // second above, whatever the node names.
        if (m->maxNodes == 1) {
            node.left = 0;
            node.right = -1;
        }
    }
    return true;
}

// Offsets, from a window's top-left value, of the four corners of each of
// a feature's rectangles and of the inner rectangle that normalises them.
struct FeatureOffsets {
    int corner[3][4];
};

void cornersOf(const cv::Rect& r, const IntegralRows& in, int* out)
{
    out[0] = in.offset(r.x, r.y);
    out[1] = in.offset(r.x + r.width, r.y);
    out[2] = in.offset(r.x, r.y + r.height);
    out[3] = in.offset(r.x + r.width, r.y + r.height);
}

// What a row search needs of one scale.
struct ScaleView {
    const Model* model;
    const uint32_t* sum;
    const uint32_t* sq;
    const FeatureOffsets* offsets;
    int norm[4];
    double normArea;
};

inline int32_t rectSum(const uint32_t* p, const int* c)
{
    return int32_t(p[c[0]] - p[c[1]] - p[c[2]] + p[c[3]]);
}

// ---- One window at a time ---------------------------------------------------

// False for a window too flat to judge; otherwise its normalisation factor.
inline bool scalarVariance(const ScaleView& v, int base, float* factor)
{
    const int32_t s = rectSum(v.sum + base, v.norm);
    const uint32_t q = uint32_t(rectSum(v.sq + base, v.norm));
    double nf = v.normArea * q - double(s) * s;
    if (nf > 0.) {
        nf = std::sqrt(nf);
        *factor = float(1. / nf);
        return v.normArea * *factor < 1e-1;
    }
    *factor = 1.f;
    return false;
}

inline float scalarFeature(const ScaleView& v, int index, int base, float factor)
{
    const Model::Feature& f = v.model->features[size_t(index)];
    const FeatureOffsets& o = v.offsets[index];
    const uint32_t* p = v.sum + base;
    float value = f.weight[0] * float(rectSum(p, o.corner[0])) + f.weight[1] * float(rectSum(p, o.corner[1]));
    if (f.weight[2] != 0.0f)
        value += f.weight[2] * float(rectSum(p, o.corner[2]));
    return value * factor;
}

// 1 when the window passes every stage, else minus the stage that rejects it.
int scalarStages(const ScaleView& v, int base, float factor)
{
    const Model& m = *v.model;
    for (int si = 0; si < int(m.stages.size()); ++si) {
        const Model::Stage& stage = m.stages[size_t(si)];
        double sum = 0;
        for (int t = stage.firstTree; t < stage.firstTree + stage.trees; ++t) {
            const Model::Tree& tree = m.trees[size_t(t)];
            int idx = 0;
            do {
                const Model::Node& node = m.nodes[size_t(tree.firstNode + idx)];
                const double value = scalarFeature(v, node.feature, base, factor);
                idx = value < node.threshold ? node.left : node.right;
            } while (idx > 0);
            sum += m.leaves[size_t(tree.firstLeaf - idx)];
        }
        if (sum < stage.threshold)
            return -si;
    }
    return 1;
}

void scalarRow(const ScaleView& v, int rowBase, int count, std::vector<int>* accepted)
{
    scalarRowOf(count, accepted, [&](int p) {
        float factor;
        if (!scalarVariance(v, rowBase + p, &factor))
            return -1;
        return scalarStages(v, rowBase + p, factor);
    });
}

// ---- Eight windows at a time ------------------------------------------------

#pragma GCC push_options
#pragma GCC target("avx2")

inline __m256i loadEight(const uint32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sums over one rectangle of eight neighbouring windows, the first at `p`.
inline __m256i vectorRectSum(const uint32_t* p, const int* c)
{
    const __m256i ab = _mm256_sub_epi32(loadEight(p + c[0]), loadEight(p + c[1]));
    return _mm256_add_epi32(_mm256_sub_epi32(ab, loadEight(p + c[2])), loadEight(p + c[3]));
}

// The normalisation factors of eight windows, and in `ok` the lanes whose
// window is not too flat to judge.
inline __m256 vectorVariance(const ScaleView& v, int base, int* ok)
{
    const __m256i s = vectorRectSum(v.sum + base, v.norm);
    // Unsigned 32-bit sums of squares, made signed and shifted back as doubles.
    const __m256i q = _mm256_xor_si256(vectorRectSum(v.sq + base, v.norm), _mm256_set1_epi32(int(0x80000000u)));
    const __m256d area = _mm256_set1_pd(v.normArea);
    const __m256d bias = _mm256_set1_pd(2147483648.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d tenth = _mm256_set1_pd(1e-1);
    const __m256d one = _mm256_set1_pd(1.0);
    __m128 half[2];
    int bits = 0;
    for (int h = 0; h < 2; ++h) {
        const __m128i s4 = h ? _mm256_extracti128_si256(s, 1) : _mm256_castsi256_si128(s);
        const __m128i q4 = h ? _mm256_extracti128_si256(q, 1) : _mm256_castsi256_si128(q);
        const __m256d sd = _mm256_cvtepi32_pd(s4);
        const __m256d qd = _mm256_add_pd(_mm256_cvtepi32_pd(q4), bias);
        const __m256d nf = _mm256_sub_pd(_mm256_mul_pd(area, qd), _mm256_mul_pd(sd, sd));
        const __m256d positive = _mm256_cmp_pd(nf, zero, _CMP_GT_OQ);
        // A flat window keeps a factor of 1 and is not judged.
        const __m256d inverse
            = _mm256_blendv_pd(one, _mm256_div_pd(one, _mm256_sqrt_pd(_mm256_blendv_pd(one, nf, positive))), positive);
        const __m128 factor = _mm256_cvtpd_ps(inverse);
        const __m256d judged = _mm256_cmp_pd(_mm256_mul_pd(area, _mm256_cvtps_pd(factor)), tenth, _CMP_LT_OQ);
        half[h] = factor;
        bits |= _mm256_movemask_pd(_mm256_and_pd(positive, judged)) << (4 * h);
    }
    *ok = bits;
    return _mm256_set_m128(half[1], half[0]);
}

inline __m256 vectorFeature(const ScaleView& v, int base, int index, __m256 factor)
{
    const Model::Feature& f = v.model->features[size_t(index)];
    const FeatureOffsets& o = v.offsets[index];
    const __m256 a = _mm256_cvtepi32_ps(vectorRectSum(v.sum + base, o.corner[0]));
    const __m256 b = _mm256_cvtepi32_ps(vectorRectSum(v.sum + base, o.corner[1]));
    __m256 value
        = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f.weight[0]), a), _mm256_mul_ps(_mm256_set1_ps(f.weight[1]), b));
    if (f.weight[2] != 0.0f) {
        const __m256 c = _mm256_cvtepi32_ps(vectorRectSum(v.sum + base, o.corner[2]));
        value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_set1_ps(f.weight[2]), c));
    }
    return _mm256_mul_ps(value, factor);
}

// The lanes of eight windows that pass stage `si`.
inline int vectorStage(const ScaleView& v, int base, int si, __m256 factor)
{
    const Model& m = *v.model;
    const Model::Stage& stage = m.stages[size_t(si)];
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    for (int t = stage.firstTree; t < stage.firstTree + stage.trees; ++t) {
        const Model::Tree& tree = m.trees[size_t(t)];
        const Model::Node* nodes = &m.nodes[size_t(tree.firstNode)];
        const float* leaves = &m.leaves[size_t(tree.firstLeaf)];
        __m256 leaf;
        if (tree.nodes == 1) {
            const __m256 value = vectorFeature(v, base, nodes[0].feature, factor);
            const __m256 less = _mm256_cmp_ps(value, _mm256_set1_ps(nodes[0].threshold), _CMP_LT_OQ);
            leaf = _mm256_blendv_ps(_mm256_set1_ps(leaves[-nodes[0].right]), _mm256_set1_ps(leaves[-nodes[0].left]),
                                    less);
        } else {
            // Every lane walks from the root; a node's mask holds the lanes
            // that reach it.
            __m256 reach[kMaxVectorNodes];
            reach[0] = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
            for (int k = 1; k < tree.nodes; ++k)
                reach[k] = _mm256_setzero_ps();
            leaf = _mm256_setzero_ps();
            for (int k = 0; k < tree.nodes; ++k) {
                if (_mm256_movemask_ps(reach[k]) == 0)
                    continue;
                const __m256 value = vectorFeature(v, base, nodes[k].feature, factor);
                const __m256 less = _mm256_cmp_ps(value, _mm256_set1_ps(nodes[k].threshold), _CMP_LT_OQ);
                const __m256 left = _mm256_and_ps(reach[k], less);
                const __m256 right = _mm256_andnot_ps(less, reach[k]);
                if (nodes[k].left > 0)
                    reach[nodes[k].left] = _mm256_or_ps(reach[nodes[k].left], left);
                else
                    leaf = _mm256_blendv_ps(leaf, _mm256_set1_ps(leaves[-nodes[k].left]), left);
                if (nodes[k].right > 0)
                    reach[nodes[k].right] = _mm256_or_ps(reach[nodes[k].right], right);
                else
                    leaf = _mm256_blendv_ps(leaf, _mm256_set1_ps(leaves[-nodes[k].right]), right);
            }
        }
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
    }
    const __m256d threshold = _mm256_set1_pd(double(stage.threshold));
    return _mm256_movemask_pd(_mm256_cmp_pd(low, threshold, _CMP_NLT_UQ))
        | (_mm256_movemask_pd(_mm256_cmp_pd(high, threshold, _CMP_NLT_UQ)) << 4);
}

// Windows of a row side by side, eight neighbours per block through every
// stage: even with few of them left alive, a block's stage costs less than
// its windows would one at a time.
void vectorRow(const ScaleView& v, int rowBase, int count, std::vector<int>* accepted)
{
    const Model& m = *v.model;
    const int stages = int(m.stages.size());
    bool skip = false;
    for (int p0 = 0; p0 < count; p0 += 8) {
        const int base = rowBase + p0;
        int judged;
        const __m256 factor = vectorVariance(v, base, &judged);
        const int lanes = std::min(8, count - p0);
        if (judged == 0) {
            skip = false;
            continue;
        }
        const int passed = vectorStage(v, base, 0, factor);
        // A window rejected by the first stage spares its right neighbour,
        // which may be the next block's first.
        int live = firstStageSurvivors(judged, passed, lanes, &skip);
        for (int si = 1; si < stages && live != 0; ++si)
            live &= vectorStage(v, base, si, factor);
        appendLanes(live, p0, lanes, accepted);
    }
}

#pragma GCC pop_options

// Our kernel's rows of one search.
class HaarRows : public ViewRows<ScaleView> {
public:
    HaarRows(const Model& m, bool vector)
        : ViewRows(vector ? vectorRow : scalarRow)
        , m_model(m)
        , m_offsets(m.features.size())
    {
    }

    void startScale(const IntegralRows& integral) override
    {
        for (size_t f = 0; f < m_model.features.size(); ++f) {
            for (int r = 0; r < 3; ++r)
                cornersOf(m_model.features[f].rect[r], integral, m_offsets[f].corner[r]);
        }
        m_view = ScaleView{&m_model, integral.sum(), integral.sq(), m_offsets.data(), {}, 0.0};
        const cv::Rect norm(1, 1, m_model.window.width - 2, m_model.window.height - 2);
        cornersOf(norm, integral, m_view.norm);
        m_view.normArea = norm.area();
    }

private:
    const Model& m_model;
    std::vector<FeatureOffsets> m_offsets;
};

} // namespace

bool HaarCascade::read(const cv::FileNode& root)
{
    return readWith<Model>(root, readModel);
}

void HaarCascade::detect(const cv::Mat& image, std::vector<cv::Rect>* windows, double step, cv::Size minSize,
                         cv::Size maxSize, Kernel kernel) const
{
    windows->clear();
    CV_Assert(!empty());
    const Model& m = model<Model>();
    HaarRows rows(m, kernel == Kernel::Best && hasVectorKernel() && m.maxNodes <= kMaxVectorNodes);
    searchCascade(image, m.window, step, minSize, maxSize, true, &rows, windows);
}
