// Nearest-neighbour search over tabs of points ("@knn_..."): "@knn_create" indexes a tab
// of tabs of floats in a KD-tree registered under that tab, and the queries find the k
// nearest points of a query point, or those within a squared radius.
//
// Registrations belong to one environment and are keyed by the identity of the tab,
// which cannot change while it is registered; a tab with equal elements reaches the same
// registration. A tree indexes a copy of the coordinates taken when it is built, so a
// tab changed in place is seen by queries only after "@knn_rebuild", which checks its
// points again. A query holds its tree while it runs: a function applied during a scan
// may delete or rebuild the very registration it walks.
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"

#include <nanoflann.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The points of a tab as nanoflann reads them, and the index built over them.
class KDTreeTabOfTabAdaptor {
public:
    using metric_t = nanoflann::L2_Adaptor<double, KDTreeTabOfTabAdaptor, double, std::size_t>;
    using index_t =
        nanoflann::KDTreeSingleIndexAdaptor<metric_t, KDTreeTabOfTabAdaptor, -1, std::size_t>;

    // `coordinates` holds the points one after the other, `dimension` values each.
    KDTreeTabOfTabAdaptor(unsigned dimension, const Value& tab, std::vector<double> coordinates,
                          std::size_t leaf_size);
    KDTreeTabOfTabAdaptor(const KDTreeTabOfTabAdaptor&) = delete;
    KDTreeTabOfTabAdaptor& operator=(const KDTreeTabOfTabAdaptor&) = delete;

    std::size_t kdtree_get_point_count() const { return count_; }
    double kdtree_get_pt(std::size_t i, std::size_t d) const {
        return coordinates_[i * dimension + d];
    }
    template <class BBOX>
    bool kdtree_get_bbox(BBOX&) const {
        return false;
    }

    // Offers every point to the result set, nearest first as the tree finds them. A tree
    // of dimension 0 has no index: every point lies at distance 0.
    template <class RESULTSET>
    void find(RESULTSET& result, const double* query) const {
        if (!index_) {
            for (std::size_t i = 0; i < count_; ++i)
                if (0.0 < result.worstDist() && !result.addPoint(0.0, i)) return;
            return;
        }
        index_->findNeighbors(result, query, nanoflann::SearchParams(32, 0, true));
    }

    const unsigned dimension;
    const Value tab; // held, so the tab lives while registered

private:
    std::vector<double> coordinates_;
    std::size_t count_;
    std::unique_ptr<index_t> index_;
};

// The trees of one environment.
class KnnRegistry {
public:
    using tree_t = std::shared_ptr<const KDTreeTabOfTabAdaptor>;

    // The registration of this tab, else of a registered tab with equal elements.
    tree_t find(const Value& tab) const;
    // Replaces the registration of this tab and of any tab with equal elements.
    void set(const Value& tab, tree_t tree);
    bool erase(const Value& tab);

private:
    using entries_t = std::map<const data_tab_t*, tree_t>;
    entries_t::const_iterator locate(const Value& tab) const;

    mutable std::mutex lock_;
    entries_t entries_;
};

// What the ten functions share: the registry of their environment and the checks of a
// tab of points.
class KnnFunction : public PredefinedFunction {
public:
    KnnFunction(ScoreEnvironment* env, const std::string& name, int arity,
                std::shared_ptr<KnnRegistry> registry);

protected:
    // A tree over the tab's current points; null, after a report naming this function,
    // when the tab is not a non-empty tab of tabs of finite floats of one length.
    KnnRegistry::tree_t build(const Value& tab) const;

    std::shared_ptr<KnnRegistry> registry;
};

// "@knn_create"
class Knn final : public KnnFunction {
public:
    using KnnFunction::KnnFunction;
    Value apply(_param_t& args) const override;
};
// "@knn_rebuild"
class KnnRebuild final : public KnnFunction {
public:
    using KnnFunction::KnnFunction;
    Value apply(_param_t& args) const override;
};
// "@knn_delete"
class KnnDelete final : public KnnFunction {
public:
    using KnnFunction::KnnFunction;
    Value apply(_param_t& args) const override;
};
// "@knn_rnd"
class KnnRandom final : public KnnFunction {
public:
    using KnnFunction::KnnFunction;
    Value apply(_param_t& args) const override;
};

// The checks every query makes, and its query point.
class KnnSearch : public KnnFunction {
public:
    KnnSearch(ScoreEnvironment* env, const std::string& name, int arity,
              std::shared_ptr<KnnRegistry> registry, bool radius);
    const bool radius;

protected:
    struct query_t {
        KnnRegistry::tree_t tree;
        std::vector<double> point;
        std::size_t k = 1;   // at most the number of points
        double radius = 1.0; // squared
    };
    // False (reported, or silently for a query with a coordinate that is not a Float)
    // when the call answers Undef.
    bool check_param(_param_t& args, bool applies_function, query_t& q) const;
};

// "@knn_search", "@knn_rsearch"
class KnnSearchTab final : public KnnSearch {
public:
    using KnnSearch::KnnSearch;
    Value apply(_param_t& args) const override;
};
// "@knn_scan", "@knn_rscan"
class KnnSearchScan final : public KnnSearch {
public:
    using KnnSearch::KnnSearch;
    Value apply(_param_t& args) const override;
};
// "@knn_combine", "@knn_rcombine"
class KnnSearchReduce final : public KnnSearch {
public:
    using KnnSearch::KnnSearch;
    Value apply(_param_t& args) const override;
};
