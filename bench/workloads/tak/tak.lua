-- Takeuchi's function: tak(18, 12, 6), which is 7, BENCH_SIZE times, summed.
local function tak(x, y, z)
  if not (y < x) then return z end
  return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = total + tak(18, 12, 6)
  round = round + 1
end
print("checksum " .. total)
