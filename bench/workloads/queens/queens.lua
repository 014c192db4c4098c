-- Counts the solutions of the eight queens problem (92), BENCH_SIZE times,
-- summed. placed holds the columns of the queens placed so far, latest
-- first, as pairs {column, rest}.
local function safe(col, placed, dist)
  if placed == nil then return true end
  if col == placed[1] then return false end
  if math.abs(col - placed[1]) == dist then return false end
  return safe(col, placed[2], dist + 1)
end

local function place(row, n, placed)
  if row == n then return 1 end
  local col, found = 0, 0
  while col < n do
    if safe(col, placed, 1) then
      found = found + place(row + 1, n, {col, placed})
    end
    col = col + 1
  end
  return found
end

local round, total = 0, 0
while round < BENCH_SIZE do
  total = total + place(0, 8, nil)
  round = round + 1
end
print("checksum " .. total)
