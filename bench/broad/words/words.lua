-- Counting words: a text of 500 words drawn from a vocabulary of 20 (word
-- x := (75 x + 74) mod 65537, taken mod 20) is cut into its words once a
-- round by string.gmatch, and each word's count is kept in a table under
-- the word. BENCH_SIZE rounds; the checksum adds up the count each word
-- reaches as it is met. A pair is a two-element table {head, tail}.
local function list(...)
  local t, l = {...}, nil
  for k = select("#", ...), 1, -1 do l = {t[k], l} end
  return l
end

local vocabulary = list("ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL",
                        "INDIA", "JULIETT", "KILO", "LIMA", "MIKE", "NOVEMBER", "OSCAR", "PAPA",
                        "QUEBEC", "ROMEO", "SIERRA", "TANGO")

local function nth_word(k, w)
  while k ~= 0 do
    w = w[2]
    k = k - 1
  end
  return w[1]
end

local function make_text(k)
  local s, x = "", 1
  while k ~= 0 do
    x = (x * 75 + 74) % 65537
    s = s .. nth_word(x % 20, vocabulary) .. " "
    k = k - 1
  end
  return s
end

local hits = {}

local function count_words(s, sum)
  for w in string.gmatch(s, "%a%w*") do
    local c = hits[w]
    c = c and c + 1 or 1
    hits[w] = c
    sum = (sum + c) % 1000000007
  end
  return sum
end

local text = make_text(500)
local round, total = 0, 0
while round < BENCH_SIZE do
  total = count_words(text, total)
  round = round + 1
end
print("checksum " .. total)
