-- wrk script: each request submits the upload form (the text fields name,
-- email and description and a 10 KiB file in uploadfield), each under a new
-- file name.  The first script argument tags the run's file names.
local boundary = "----FormBoundaryq7Xc2Lr9Zt4Kp1Wm"
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

local head, middle, tail, payload, tag
local counter = 0

local function text_part(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
      "\"\r\n\r\n" .. value .. "\r\n"
end

function init(args)
  tag = args[1] or "run"
  -- The same 10 KiB of bytes in every thread and run.
  math.randomseed(10240)
  local bytes = {}
  for i = 1, 10240 do
    bytes[i] = string.char(math.random(0, 255))
  end
  payload = table.concat(bytes)
  head = text_part("name", "Ada Lovelace") .. text_part("email", "ada@example.org") ..
      text_part("description", "The analytical engine") .. "--" .. boundary ..
      "\r\nContent-Disposition: form-data; name=\"uploadfield\"; filename=\""
  middle = "\"\r\nContent-Type: image/jpeg\r\n\r\n"
  tail = "\r\n--" .. boundary .. "--\r\n"
  wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
end

function request()
  counter = counter + 1
  local name = string.format("e2e-%s-%d-%d.jpg", tag, id, counter)
  return wrk.format("POST", nil, nil, head .. name .. middle .. payload .. tail)
end
