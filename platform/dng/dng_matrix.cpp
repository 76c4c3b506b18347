/*
 * Gives small matrices and vectors their size clamping, zero tests and exact comparison. Storage
 * is a fixed array, so the loops look only at the entries within the stored counts.
 */
#include "dng_matrix.h"

#include <algorithm>

dng_matrix::dng_matrix(uint32_t rows, uint32_t cols)
    : fRows(std::min(rows, kMaxColorPlanes)), fCols(std::min(cols, kMaxColorPlanes))
{
    // A matrix with one side of 0 has no entries, so 0 x 3 becomes 0 x 0 and compares equal to one
    // made by default.
    if (fRows == 0 || fCols == 0)
        fRows = fCols = 0;
}

bool dng_matrix::IsZero() const
{
    for (uint32_t r = 0; r < fRows; ++r)
        for (uint32_t c = 0; c < fCols; ++c)
            if (fData[r][c] != 0.0)
                return false;
    return true;
}

void dng_matrix::Clear()
{
    *this = dng_matrix();
}

bool dng_matrix::operator==(const dng_matrix &other) const
{
    if (fRows != other.fRows || fCols != other.fCols)
        return false;
    // The comparison is exact, without tolerance: 0.0 equals -0.0, while a NaN entry makes a
    // matrix differ even from itself.
    for (uint32_t r = 0; r < fRows; ++r)
        for (uint32_t c = 0; c < fCols; ++c)
            if (fData[r][c] != other.fData[r][c])
                return false;
    return true;
}

dng_vector::dng_vector(uint32_t count) : fCount(std::min(count, dng_matrix::kMaxColorPlanes)) {}

bool dng_vector::IsZero() const
{
    for (uint32_t i = 0; i < fCount; ++i)
        if (fData[i] != 0.0)
            return false;
    return true;
}

void dng_vector::Clear()
{
    *this = dng_vector();
}

bool dng_vector::operator==(const dng_vector &other) const
{
    if (fCount != other.fCount)
        return false;
    for (uint32_t i = 0; i < fCount; ++i)
        if (fData[i] != other.fData[i])
            return false;
    return true;
}
