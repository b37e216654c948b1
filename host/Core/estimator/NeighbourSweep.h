#pragma once

#include "memory/FreshMemory.h"
#include "estimator/NeighbourSearch.h"
#include "Vector3D.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

// Work over many points at once: the normals of whole runs of leaves, shared
// out to every core, and the sweep mode built on it. Internal to the Core library.
namespace estimator {

// The normal at every caller's point, for n neighbours, into out[caller
// index], on up to threads threads (0: every core); exactly what the search
// for each point alone would give. The calling thread reports progress after
// each of its runs of leaves; once the work stops, no run begins. neighbours
// (if given) gets each point's n neighbours in its row, or itself for none.
void computeAllNormals(const NeighbourSearch& search, std::size_t n, unsigned int threads, Vector3D* out,
                       std::uint32_t* neighbours = nullptr);

// Whether the caller's query is bit for bit the point: a sweep follows the
// very points it was given.
inline bool samePoint(const Vector3D& a, const Vector3D& b)
{
    return std::memcmp(&a, &b, sizeof(Vector3D)) == 0;
}

class SweepInOrder;

// Recognises that the caller queries its own points in order, as the sphere
// does, and then computes the rest of the sweep on every core, in the order
// the caller asks for the normals: each is handed out as soon as it and those
// before it are computed, while the host's workers compute the ones after.
class SweepFollower
{
public:
    // A sweep is recognised after this many queries.
    static constexpr std::size_t recognisedAfter = 32;

    SweepFollower(const Vector3D* callerPoints, std::size_t count);
    ~SweepFollower();

    // The normal at source when it is the sweep's next point (or the first
    // again), computing later ones while it waits; null otherwise, or when the
    // work stops first. Throws what computing a normal threw.
    const Vector3D* follow(const Vector3D& source, const NeighbourSearch& search, std::size_t n, unsigned int threads);
    // The same for a running sweep's next query whose normal is computed
    // already; null for any other, which goes to follow. Inline: the caller
    // takes this step once per point, millions of times.
    const Vector3D* step(const Vector3D& source)
    {
        if (next < computed && next >= recognisedAfter && samePoint(source, callerPoints[next]))
            return &normals[next++];
        return nullptr;
    }
    // Drops the sweep's normals, which hold for one neighbour count only,
    // once the workers have left it.
    void forget();
    // Lets the workers stop after the runs they have and waits for them; the
    // normals computed until then are still handed out.
    void stop();

private:
    const Vector3D* callerPoints;
    std::size_t count;
    std::size_t next = 0;     // index of the caller's point a sweep would query next
    std::size_t computed = 0; // the sweep's normals [recognisedAfter, computed) are there
    memory::FreshArray<Vector3D> normals; // of the sweep, from recognisedAfter on; empty until then
    std::unique_ptr<SweepInOrder> running;     // while workers compute the normals; after normals, gone first
};

} // namespace estimator
