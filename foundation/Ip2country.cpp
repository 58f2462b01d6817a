/*
 * Maps an IPv4 address to a country code or name. The constructor reads a CSV of address ranges
 * once into three parallel arrays, where one index gives the first address, the last address and
 * the country number of a row. A lookup scans these rows in file order for the first range that
 * holds the address, then turns the country number into text through two fixed tables. Without a
 * file, or after a failed first allocation, the row count stays 0 and lookups answer with the
 * unknown entry. Nothing changes the rows after construction.
 */
#include "foundation/Ip2country.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Logs.h"
#include "platform/Heap.h"

IP2CC *IP2Country = nullptr;

namespace {

// Positions matter: a row stores the index into this table, and CountryNames is read with the same
// index, so a new country goes into both at the same place, with COUNTRY_COUNT and UNKNOWN kept in
// step. A COUNTRY_COUNT larger than the list would still compile and leave null pointers at the
// end. The codes are not strictly sorted ("CH" follows "HU"), so a binary search would miss
// entries.
static const char *const CountryCodes[IP2CC::COUNTRY_COUNT] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS",
    "AT", "AU", "AW", "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH",
    "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY",
    "BZ", "CA", "CC", "CD", "CF", "CG", "CI", "CK", "CL", "CM", "CN", "CO",
    "CR", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ",
    "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO",
    "FR", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN",
    "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR",
    "HT", "HU", "CH", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS",
    "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP",
    "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT",
    "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML",
    "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX",
    "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN",
    "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA",
    "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN",
    "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ",
    "TK", "TL", "TM", "TN", "TO", "TR", "TT", "TV", "TW", "TZ", "UA", "UG",
    "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF",
    "WS", "YE", "YT", "ZA", "ZM", "ZW", "??",
};

// Same order as CountryCodes: index 13 is "AU" there and "Australia" here. Accented letters are
// single bytes such as \xE9, not UTF-8 sequences, so output that expects UTF-8 has to convert
// them.
static const char *const CountryNames[IP2CC::COUNTRY_COUNT] = {
    "Andorra",
    "United Arab Emirates",
    "Afghanistan",
    "Antigua and Barbuda",
    "Anguilla",
    "Albania",
    "Armenia",
    "Netherlands Antilles",
    "Angola",
    "Antarctica",
    "Argentina",
    "American Samoa",
    "Austria",
    "Australia",
    "Aruba",
    "A*Land Islands",
    "Azerbaijan",
    "Bosnia and Herzegovina",
    "Barbados",
    "Bangladesh",
    "Belgium",
    "Burkina Faso",
    "Bulgaria",
    "Bahrain",
    "Burundi",
    "Benin",
    "Saint Barth\xE9""lemy",
    "Bermuda",
    "Brunei Darussalam",
    "Bolivia",
    "Brazil",
    "Bahamas",
    "Bhutan",
    "Bouvet Island",
    "Botswana",
    "Belarus",
    "Belize",
    "Canada",
    "Cocos (Keeling) Islands",
    "The Democratic Republic of the Congo",
    "Central African Republic",
    "Congo",
    "C\xF4""te D'Ivoire",
    "Cook Islands",
    "Chile",
    "Cameroon",
    "China",
    "Colombia",
    "Costa Rica",
    "Cuba",
    "Cape Verde",
    "Christmas Island",
    "Cyprus",
    "Czech Republic",
    "Germany",
    "Djibouti",
    "Denmark",
    "Dominica",
    "Dominican Republic",
    "Algeria",
    "Ecuador",
    "Estonia",
    "Egypt",
    "Western Sahara",
    "Eritrea",
    "Spain",
    "Ethiopia",
    "Finland",
    "Fiji",
    "Falkland Islands (Malvinas)",
    "Federated States of Micronesia",
    "Faroe Islands",
    "France",
    "Gabon",
    "United Kingdom",
    "Grenada",
    "Georgia",
    "French Guiana",
    "Guernsey",
    "Ghana",
    "Gibraltar",
    "Greenland",
    "Gambia",
    "Guinea",
    "Guadeloupe",
    "Equatorial Guinea",
    "Greece",
    "South Georgia and the South Sandwich Islands",
    "Guatemala",
    "Guam",
    "Guinea-Bissau",
    "Guyana",
    "Hong Kong",
    "Heard Island and McDonald Islands",
    "Honduras",
    "Croatia",
    "Haiti",
    "Hungary",
    "Switzerland",
    "Indonesia",
    "Ireland",
    "Israel",
    "Isle of Man",
    "India",
    "British Indian Ocean Territory",
    "Iraq",
    "Islamic Republic of Iran",
    "Iceland",
    "Italy",
    "Jersey",
    "Jamaica",
    "Jordan",
    "Japan",
    "Kenya",
    "Kyrgyzstan",
    "Cambodia",
    "Kiribati",
    "Comoros",
    "Saint Kitts and Nevis",
    "Democratic People's Republic of Korea",
    "Republic of Korea",
    "Kuwait",
    "Cayman Islands",
    "Kazakhstan",
    "Lao People's Democratic Republic",
    "Lebanon",
    "Saint Lucia",
    "Liechtenstein",
    "Sri Lanka",
    "Liberia",
    "Lesotho",
    "Lithuania",
    "Luxembourg",
    "Latvia",
    "Libyan Arab Jamahiriya",
    "Morocco",
    "Monaco",
    "Republic of Moldova",
    "Montenegro",
    "Saint Martin",
    "Madagascar",
    "Marshall Islands",
    "The Former Yugoslav Republic of Macedonia",
    "Mali",
    "Myanmar",
    "Mongolia",
    "Macao",
    "Northern Mariana Islands",
    "Martinique",
    "Mauritania",
    "Montserrat",
    "Malta",
    "Mauritius",
    "Maldives",
    "Malawi",
    "Mexico",
    "Malaysia",
    "Mozambique",
    "Namibia",
    "New Caledonia",
    "Niger",
    "Norfolk Island",
    "Nigeria",
    "Nicaragua",
    "Netherlands",
    "Norway",
    "Nepal",
    "Nauru",
    "Niue",
    "New Zealand",
    "Oman",
    "Panama",
    "Peru",
    "French Polynesia",
    "Papua New Guinea",
    "Philippines",
    "Pakistan",
    "Poland",
    "Saint Pierre and Miquelon",
    "Pitcairn",
    "Puerto Rico",
    "Occupied Palestinian Territory",
    "Portugal",
    "Palau",
    "Paraguay",
    "Qatar",
    "R\xE9""union",
    "Romania",
    "Serbia",
    "Russian Federation",
    "Rwanda",
    "Saudi Arabia",
    "Solomon Islands",
    "Seychelles",
    "Sudan",
    "Sweden",
    "Singapore",
    "Saint Helena",
    "Slovenia",
    "Svalbard and Jan Mayen",
    "Slovakia",
    "Sierra Leone",
    "San Marino",
    "Senegal",
    "Somalia",
    "Suriname",
    "Sao Tome and Principe",
    "El Salvador",
    "Syrian Arab Republic",
    "Swaziland",
    "Turks and Caicos Islands",
    "Chad",
    "French Southern Territories",
    "Togo",
    "Thailand",
    "Tajikistan",
    "Tokelau",
    "Timor-Leste",
    "Turkmenistan",
    "Tunisia",
    "Tonga",
    "Turkey",
    "Trinidad and Tobago",
    "Tuvalu",
    "Province of China Taiwan",
    "United Republic of Tanzania",
    "Ukraine",
    "Uganda",
    "United States Minor Outlying Islands",
    "United States",
    "Uruguay",
    "Uzbekistan",
    "Holy See (Vatican City State)",
    "Saint Vincent and the Grenadines",
    "Venezuela",
    "British Virgin Islands",
    "U.S. Virgin Islands",
    "Viet Nam",
    "Vanuatu",
    "Wallis and Futuna",
    "Samoa",
    "Yemen",
    "Mayotte",
    "South Africa",
    "Zambia",
    "Zimbabwe",
    "Unknown",
};

// Rows allocated up front. At 4 + 4 + 1 bytes a row the three arrays take 589824 bytes together.
constexpr uint32_t INITIAL_ROWS = 65536;
// Rows added each time the arrays are full: a file of 66000 rows needs one step, to 66048.
constexpr uint32_t GROW_ROWS = 512;

// Decimal digits from p up to the first other character; values past 32 bits
// read as the largest address.
uint32_t ReadNumber(const char *p, const char *end) {
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFull) {
            return 0xFFFFFFFFu;
        }
        ++p;
    }
    return static_cast<uint32_t>(v);
}

// Compares the first two characters exactly, so "au" is not recognised and anything after the
// second character is ignored. A field shorter than two characters is refused before p[1] is read,
// as it could lie outside the field.
uint8_t CodeIndex(const char *p, const char *end) {
    if (end - p < 2) {
        return IP2CC::UNKNOWN;
    }
    for (uint8_t i = 0; i < IP2CC::UNKNOWN; i++) {
        if (CountryCodes[i][0] == p[0] && CountryCodes[i][1] == p[1]) {
            return i;
        }
    }
    return IP2CC::UNKNOWN;
}

// Builds the log line from the requested size, the member name, the heap check and the memory
// usage. It names the constructor because Grow is called from there.
void ReportReallocFailure(const uint64_t ui64Bytes, const char *sMember) {
    string sMsg("[BUF] Cannot reallocate ", string(ui64Bytes));
    sMsg += " bytes of memory in IP2CC::IP2CC for ";
    sMsg += sMember;
    sMsg += "! ";
    sMsg += string(int32_t(HubHeapValidation()));
    sMsg += MemoryUsageText();
    AppendDebugLog(sMsg);
}

}  // namespace

IP2CC::IP2CC()
    : ui32Size(INITIAL_ROWS), ui32RangeFrom(nullptr), ui32RangeTo(nullptr), ui8RangeCI(nullptr),
      ui32Count(0) {
    string sPath(sHubPath, "/cfg/ip-to-country.csv");
    // The file is opened before anything is allocated, so a missing one costs no memory and leaves
    // the three pointers null.
    FILE *f = fopen(sPath.c_str(), "r");
    if (f == nullptr) {
        return;
    }

    ui32RangeFrom = static_cast<uint32_t *>(platform::hHubHeap.Alloc(ui32Size * sizeof(uint32_t)));
    if (ui32RangeFrom == nullptr) {
        AppendDebugLog("Cannot create IP2CC::ui32RangeFrom!");
        fclose(f);
        return;
    }
    ui32RangeTo = static_cast<uint32_t *>(platform::hHubHeap.Alloc(ui32Size * sizeof(uint32_t)));
    // On a failure here or below, the arrays already allocated stay in their members. The
    // constructor still returns normally, so the destructor runs later and frees them.
    if (ui32RangeTo == nullptr) {
        AppendDebugLog("Cannot create IP2CC::ui32RangeTo!");
        fclose(f);
        return;
    }
    ui8RangeCI = static_cast<uint8_t *>(platform::hHubHeap.Alloc(ui32Size * sizeof(uint8_t)));
    if (ui8RangeCI == nullptr) {
        AppendDebugLog("Cannot create IP2CC::ui8RangeCI!");
        fclose(f);
        return;
    }

    // Pieces of at most 1023 characters; each piece counts as a line.
    char sLine[1024];
    while (fgets(sLine, sizeof(sLine), f) != nullptr) {
        // Data rows start with a quote; blank lines, headers and remarks that do not are passed
        // over.
        if (sLine[0] != '"') {
            continue;
        }

        // Checked before the row is parsed, so the writes below stay inside the arrays. If growing
        // fails, reading stops and the rows stored so far remain in use.
        if (ui32Count == ui32Size && !Grow()) {
            break;
        }

        // Defaults for fields the line does not supply. A row that ends before its second field
        // keeps 0 as its last address, which FindIndex skips.
        uint32_t ui32From = 0, ui32To = 0;
        uint8_t ui8CI = UNKNOWN;

        // Field k runs from just after its opening quote to the next quote;
        // the next field opens three characters later (quote, comma, quote).
        const char *pEnd = sLine + strlen(sLine);
        const char *pField = sLine + 1;
        for (int iField = 0; iField < 3 && pField <= pEnd; iField++) {
            const char *pClose = static_cast<const char *>(memchr(pField, '"', static_cast<size_t>(pEnd - pField)));
            // Without a closing quote the field runs to the end of the text, so a cut line still
            // gives up what it holds.
            const char *pFieldEnd = pClose != nullptr ? pClose : pEnd;
            if (iField == 0) {
                ui32From = ReadNumber(pField, pFieldEnd);
            } else if (iField == 1) {
                ui32To = ReadNumber(pField, pFieldEnd);
            } else {
                ui8CI = CodeIndex(pField, pFieldEnd);
            }
            // At least three characters, counting the quote, must remain; otherwise pField would
            // step past the terminating NUL and the length given to memchr would be negative
            // before its cast.
            if (pClose == nullptr || pEnd - pClose < 3) {
                break;
            }
            pField = pClose + 3;
        }

        ui32RangeFrom[ui32Count] = ui32From;
        ui32RangeTo[ui32Count] = ui32To;
        ui8RangeCI[ui32Count] = ui8CI;
        // Raised only after all three columns are written, since entries from ui32Count upward are
        // uninitialised memory.
        ui32Count++;
    }

    fclose(f);
}

// Grows the three arrays by GROW_ROWS rows; on failure reports it and keeps
// the rows read so far usable.
bool IP2CC::Grow() {
    const uint32_t ui32NewSize = ui32Size + GROW_ROWS;
    void *p = platform::hHubHeap.Realloc(ui32RangeFrom, ui32NewSize * sizeof(uint32_t));
    if (p == nullptr) {
        ReportReallocFailure(ui32NewSize * sizeof(uint32_t), "ui32RangeFrom");
        return false;
    }
    // Each new pointer is stored at once, because a successful reallocation may have moved the
    // block and made the old address invalid. If a later column then fails, the earlier ones are
    // merely longer than needed.
    ui32RangeFrom = static_cast<uint32_t *>(p);
    p = platform::hHubHeap.Realloc(ui32RangeTo, ui32NewSize * sizeof(uint32_t));
    if (p == nullptr) {
        ReportReallocFailure(ui32NewSize * sizeof(uint32_t), "ui32RangeTo");
        return false;
    }
    ui32RangeTo = static_cast<uint32_t *>(p);
    p = platform::hHubHeap.Realloc(ui8RangeCI, ui32NewSize * sizeof(uint8_t));
    if (p == nullptr) {
        ReportReallocFailure(ui32NewSize * sizeof(uint8_t), "ui8RangeCI");
        return false;
    }
    ui8RangeCI = static_cast<uint8_t *>(p);
    // The size changes only when all three arrays have grown, so it is the number of rows that
    // every column can hold, even after a partial failure.
    ui32Size = ui32NewSize;
    return true;
}

// Releases the three arrays separately, so a failure to free one is reported and the others are
// still attempted.
IP2CC::~IP2CC() {
    if (!platform::hHubHeap.Free(ui32RangeFrom)) {
        ReportFreeFailure("IP2CC::ui32RangeFrom", "IP2CC::~IP2CC", 0, HubHeapValidation());
    }
    if (!platform::hHubHeap.Free(ui32RangeTo)) {
        ReportFreeFailure("IP2CC::ui32RangeTo", "IP2CC::~IP2CC", 0, HubHeapValidation());
    }
    if (!platform::hHubHeap.Free(ui8RangeCI)) {
        ReportFreeFailure("IP2CC::ui8RangeCI", "IP2CC::~IP2CC", 0, HubHeapValidation());
    }
}

uint8_t IP2CC::FindIndex(const uint32_t ui32IP) const {
    // A row with both addresses 0 matches nothing.
    for (uint32_t i = 0; i < ui32Count; i++) {
        if (ui32RangeFrom[i] <= ui32IP && ui32IP <= ui32RangeTo[i] && ui32RangeTo[i] != 0) {
            return ui8RangeCI[i];
        }
    }
    return UNKNOWN;
}

const char *IP2CC::Find(const uint32_t ui32IP, const bool bName) const {
    return GetCountry(FindIndex(ui32IP), bName);
}

// An index outside the tables is replaced by UNKNOWN, so a number kept elsewhere can be passed
// without a check. The result points to constant text that lasts as long as the program and must
// not be freed.
const char *IP2CC::GetCountry(const uint8_t ui8Index, const bool bName) {
    const uint8_t i = ui8Index < COUNTRY_COUNT ? ui8Index : UNKNOWN;
    return bName ? CountryNames[i] : CountryCodes[i];
}
