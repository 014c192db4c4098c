-- A tight loop over local variables: the sum of 3i for i below BENCH_SIZE,
-- modulo 1000003, with a fresh local in every iteration.
local function run_loop(count)
  local i, s = 0, 0
  while i < count do
    do
      local j = i * 3
      s = (s + j) % 1000003
    end
    i = i + 1
  end
  return s
end

print("checksum " .. run_loop(BENCH_SIZE))
