#pragma once

#include <cstdint>

// A matrix of up to 4 x 4 doubles; all entries are zero when made with its dimensions.
class dng_matrix
{
public:
    static constexpr uint32_t kMaxColorPlanes = 4;

    dng_matrix() = default;
    dng_matrix(uint32_t rows, uint32_t cols);

    uint32_t Rows() const { return fRows; }
    uint32_t Cols() const { return fCols; }
    bool IsEmpty() const { return fRows == 0 || fCols == 0; }
    // True when every entry is zero (an empty matrix counts as zero).
    bool IsZero() const;
    void Clear();

    double *operator[](uint32_t row) { return fData[row]; }
    const double *operator[](uint32_t row) const { return fData[row]; }

    bool operator==(const dng_matrix &other) const;
    bool operator!=(const dng_matrix &other) const { return !(*this == other); }

private:
    uint32_t fRows = 0;
    uint32_t fCols = 0;
    double fData[kMaxColorPlanes][kMaxColorPlanes] = {};
};

// A vector of up to 4 doubles; all entries are zero when made with its count.
class dng_vector
{
public:
    dng_vector() = default;
    explicit dng_vector(uint32_t count);

    uint32_t Count() const { return fCount; }
    bool IsEmpty() const { return fCount == 0; }
    bool IsZero() const;
    void Clear();

    double &operator[](uint32_t index) { return fData[index]; }
    double operator[](uint32_t index) const { return fData[index]; }

    bool operator==(const dng_vector &other) const;
    bool operator!=(const dng_vector &other) const { return !(*this == other); }

private:
    uint32_t fCount = 0;
    double fData[dng_matrix::kMaxColorPlanes] = {};
};
