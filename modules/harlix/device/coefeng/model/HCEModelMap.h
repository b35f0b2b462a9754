// Id-keyed map of definitions of one model class (user mode, inside the
// editor's JVM): a fixed number of buckets, each a sequence of (id, model)
// pairs in insertion order. The map owns its models. A second insert under
// an id shadows the first without freeing it; Clear frees both.
//
// Threads: none of its own; the engine's single caller.
#ifndef ZT_HCEMODELMAP_H
#define ZT_HCEMODELMAP_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Bucket of an id: h := id ^ (id >> 6) ^ (id >> 12) ^ (id >> 18) with
// arithmetic shifts (the four sign bits cancel, so h >= 0); h mod count.
// count must be positive.
inline int32_t HCEModelMapBucketIndex(int32_t id, int32_t count)
{
    // Arithmetic shift written out: C++17 leaves >> of a negative value to
    // the compiler.
    auto sar = [](int32_t v, int k) -> int32_t { return v >= 0 ? (v >> k) : ~(~v >> k); };
    const int32_t h = id ^ sar(id, 6) ^ sar(id, 12) ^ sar(id, 18);
    return h % count;
}

template <class Model>
class HCEModelMap {
public:
    HCEModelMap() = default;
    HCEModelMap(const HCEModelMap&) = delete;
    HCEModelMap& operator=(const HCEModelMap&) = delete;
    ~HCEModelMap() { Clear(); }

    // Creates n empty buckets (the engine uses 16); models already held are
    // deleted first.
    void Init(int32_t n)
    {
        Clear();
        fBuckets.clear();
        if (n > 0)
            fBuckets.resize(static_cast<size_t>(n));
    }

    int32_t BucketCount() const { return static_cast<int32_t>(fBuckets.size()); }

    // Appends (id, model) to the id's bucket; an earlier model under the
    // same id stays (shadowed). Without buckets the model is deleted.
    void Insert(int32_t id, std::unique_ptr<Model> model)
    {
        if (fBuckets.empty())
            return;
        fBuckets[Index(id)].emplace_back(id, std::move(model));
    }

    // The last model inserted under id, or null. Borrowed; lives until Clear.
    Model* Find(int32_t id) const
    {
        if (fBuckets.empty())
            return nullptr;
        const Bucket& b = fBuckets[Index(id)];
        for (auto it = b.rbegin(); it != b.rend(); ++it) {
            if (it->first == id)
                return it->second.get();
        }
        return nullptr;
    }

    // Deletes every model, buckets from last to first and each bucket from
    // its last pair to its first; the buckets stay.
    void Clear()
    {
        for (auto b = fBuckets.rbegin(); b != fBuckets.rend(); ++b) {
            while (!b->empty())
                b->pop_back();
        }
    }

private:
    using Bucket = std::vector<std::pair<int32_t, std::unique_ptr<Model>>>;

    size_t Index(int32_t id) const
    {
        return static_cast<size_t>(HCEModelMapBucketIndex(id, static_cast<int32_t>(fBuckets.size())));
    }

    std::vector<Bucket> fBuckets;  // pairs own their models
};

#endif
