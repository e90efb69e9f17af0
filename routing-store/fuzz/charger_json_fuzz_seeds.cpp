// Writes a few valid station files into a directory, as the fuzzer's starting corpus:
// fuzz_charger_json_seeds DIR

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  // Exactly one argument, the target directory, is accepted; otherwise the program exits with 2.
  if (argc != 2) {
    std::cerr << "usage: fuzz_charger_json_seeds DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Missing parent directories are created too, and an existing directory is left as it is.
  std::filesystem::create_directories(dir);
  // The seeds are an empty list; an object record with an unknown nested key, a null power and
  // offers in both forms; and two array records, the second with nulls and an empty offer list.
  const char* seeds[] = {
      "[]",
      R"([{"id": 1, "source": "s", "lat": 48.1, "lon": 11.5, "is_fast_ac": true, "is_fast_dc": false,
          "power_kw": null, "plug_types": "ccs,type2", "extra": {"a": [1, "b", null]},
          "connector_offers": [{"plug": "ccs", "count": 2, "power_kw": 150}, ["type2", 1, 22.5]]}])",
      R"([[42, "osm", 48.137, 11.575, 150, [["ccs", 4, 150]], 22, 11, "Ionity", "HPC", "ccs", false, true,
          7, -3, 9, 12.5], [7, "x", -1e2, 0.5, 3, [], null, null, null, null, null, true, true, null,
          null, null, null]])",
  };
  int index = 0;
  for (const std::string seed : seeds) {
    // Files are named seed0.json, seed1.json and so on; binary mode writes the text byte for byte.
    std::ofstream(dir / ("seed" + std::to_string(index++) + ".json"), std::ios::binary) << seed;
  }
  return 0;
}
