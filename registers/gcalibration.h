// gcalibration: turns an analog register's raw readings into engineering values, either by
// interpolating straight between calibration points or through a polynomial fitted to the
// points by least squares (optionally fitted to the logarithm, for exponential curves).
// The station file gives one in a CALIBRATION block; an operator's calibration is kept in
// the register's data in the registry and read back at the next load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/gsortedlist.h"
#include "registers/gregisterdata.h"
#include "station/gstationobject.h"

// One point of a calibration with the line of its segment (calibrated = slope * raw + offset).
// The list keeps the points in ascending raw value, which is the node's key.
class gregisterCalibrationPoint {
public:
    gregisterCalibrationPoint(double x, double y) noexcept : key(x), y(y) {}

    double x() const noexcept { return key; }
    // The line through this point and other; the two must not share their raw value.
    void setLineTo(const gregisterCalibrationPoint& other);

    gregisterCalibrationPoint* next = nullptr;
    double key;  // the raw value x
    double y;
    double slope = 0.0;
    double offset = 0.0;
};

class gcalibration : public gstationObject {
public:
    // The highest number of polynomial terms SMOOTHING can ask for.
    static constexpr int32_t maxTerms = 11;

    gcalibration() noexcept = default;
    gcalibration(const gcalibration& other);
    gcalibration& operator=(const gcalibration&) = delete;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // Computes the segment lines and, with smoothing, the fit. 0 when the fit had to be
    // refused (its equations have no single solution); the point lines are still made
    // and conversion then interpolates between the points.
    int prepare();
    double convert(double raw) const;

    void assign(const gcalibration& other);
    // Lowest power, exponential flag and the number of terms, not the points.
    void copySettings(const gcalibration& other);
    int equalPoints(const gcalibration& other) const;
    // Replaces the points by the operator's calibration stored for the register; 1 when
    // one was stored, read whole and (with smoothing) could be fitted.
    int readFromUserData(const char* registerName);

    void clearPoints() noexcept { points.clear(); }
    // 1 when the point was added; 0 when a point with that raw value exists.
    int addPoint(double x, double y);
    const gregisterCalibrationPoint* firstPoint() const noexcept { return points.head(); }
    int32_t pointCount() const noexcept;
    bool hasPoints() const noexcept { return points.head() != nullptr; }

    gsortedList<gregisterCalibrationPoint> points;
    // Empty: interpolate between the points. Otherwise the polynomial's coefficients,
    // lowest power first (before the first fit only their number counts).
    std::vector<double> coefficients;
    int32_t lowestPower = 0;
    int32_t exponential = 0;
    // Set by prepare when the polynomial could not be fitted.
    int32_t fitRefused = 0;

private:
    int fit();
};

// The operator's calibration of a register in its registry data: "nCalPoints" and one
// "CalPoint%d" text "(x; y)" per point. A load that meets anything malformed answers 0;
// the points read so far stay in the calibration, which the caller then discards.
int loadRegisterCalibration(gcalibration& calibration, const char* registerName);
void saveRegisterCalibration(const gcalibration& calibration, const char* registerName);
void deleteRegisterCalibration(const char* registerName);
