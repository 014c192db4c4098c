-- BENCH_SIZE rounds over 20 symbols and 10 properties: round r puts r + j
-- under the j-th property of every symbol, then gets every property back
-- and one that is absent, summing the values and counting the absences.
-- Symbols and properties are strings; each symbol's properties are a table.
local symbols, properties, plists = {}, {}, {}
for k = 0, 19 do symbols[#symbols + 1] = "s" .. k end
for j = 0, 9 do properties[#properties + 1] = "p" .. j end
for _, s in ipairs(symbols) do plists[s] = {} end

local function put_all(r)
  for _, s in ipairs(symbols) do
    local j = r
    for _, p in ipairs(properties) do
      plists[s][p] = j
      j = j + 1
    end
  end
end

local function get_all()
  local sum = 0
  for _, s in ipairs(symbols) do
    for _, p in ipairs(properties) do
      sum = sum + plists[s][p]
    end
    if plists[s]["absent"] == nil then sum = sum + 1 end
  end
  return sum
end

local round, total = 0, 0
while round < BENCH_SIZE do
  put_all(round)
  total = (total + get_all()) % 1000000007
  round = round + 1
end
print("checksum " .. total)
