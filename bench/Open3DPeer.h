#pragma once

// Open3D's side of the comparisons, for the benchmark programs built with it
// (GENESOR_WITH_OPEN3D).

#include "Vector3D.h"

#include <benchmark/benchmark.h>

#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <omp.h>

#include <vector>

namespace bench {

inline open3d::geometry::PointCloud open3dCloud(const std::vector<Vector3D>& points)
{
    open3d::geometry::PointCloud cloud;
    cloud.points_.reserve(points.size());
    for (const Vector3D& p : points)
        cloud.points_.emplace_back(p.x, p.y, p.z);
    return cloud;
}

// Open3D's EstimateNormals (KNN 20) alone, once per iteration, on threads threads.
inline void timeOpen3DEstimate(benchmark::State& state, const std::vector<Vector3D>& points, int threads)
{
    open3d::geometry::PointCloud cloud = open3dCloud(points);
    omp_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        cloud.normals_.clear();
        cloud.normals_.shrink_to_fit();
        state.ResumeTiming();
        cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(20));
        benchmark::DoNotOptimize(cloud.normals_.data());
    }
}

} // namespace bench
