// A SAX handler for nlohmann's parser that sums every number of a JSON text and keeps nothing: the floor of what
// reading a text costs.
#pragma once

#include <nlohmann/json.hpp>

struct TJSONNumberSum : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t AValue) override { return Add(double(AValue)); }
    bool number_unsigned(number_unsigned_t AValue) override { return Add(double(AValue)); }
    bool number_float(number_float_t AValue, const string_t&) override { return Add(AValue); }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool Add(double AValue) {
        Sum += AValue;
        return true;
    }
    double Sum = 0;
};
