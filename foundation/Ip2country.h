// IPv4 address to country (cfg/ip-to-country.csv), built at every start of
// serving and freed at its stop.
//
// CSV rows: "from","to","CC",... with decimal host-order addresses; only
// lines starting with a double quote count. A range includes both ends.
// Rows keep file order and the first matching row wins. Country index 246
// is the unknown country ("??", "Unknown"), used for unknown codes and when
// nothing matches.
//
// Window thread only.
#pragma once

#include <cstdint>

class IP2CC {
public:
    static constexpr uint8_t COUNTRY_COUNT = 247;
    static constexpr uint8_t UNKNOWN = 246;

    IP2CC();                      // loads the file; a missing file: empty
    ~IP2CC();
    IP2CC(const IP2CC &) = delete;
    IP2CC &operator=(const IP2CC &) = delete;

    // Code (bName false) or English name of the first row containing ip.
    const char *Find(const uint32_t ui32IP, const bool bName) const;
    uint8_t FindIndex(const uint32_t ui32IP) const;
    // Code or name of a country index; an index above 246 gives unknown.
    static const char *GetCountry(const uint8_t ui8Index, const bool bName);

    uint32_t ui32Size;            // capacity in rows
    uint32_t *ui32RangeFrom;
    uint32_t *ui32RangeTo;
    uint8_t *ui8RangeCI;
    uint32_t ui32Count;           // rows loaded

private:
    bool Grow();
};

// Exists while the hub serves; null otherwise.
extern IP2CC *IP2Country;
